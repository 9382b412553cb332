/*
 * Provides staging on Linux, where packages lie beside the executable, so the system's installer
 * serves unchanged and no folder needs preparing.
 */
#include "staging.hpp"

namespace update::testing {

std::unique_ptr<platform::UpdateInstaller> test_installer(const std::filesystem::path& executable) {
    return platform::make_update_installer(executable);
}

StagingFolder::StagingFolder(const std::filesystem::path&) {}

StagingFolder::~StagingFolder() = default;

std::map<std::string, std::uintmax_t> staged_files(const std::filesystem::path& executable) {
    std::map<std::string, std::uintmax_t> out;
    std::error_code ec;
    // A folder that cannot be opened gives an empty map instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(executable.parent_path(), ec)) {
        if (entry.path() != executable) {
            out[entry.path().filename().string()] = entry.file_size(ec);
        }
    }
    return out;
}

} // namespace update::testing
