/*
 * Lets update tests on Windows stage packages in a folder of their own and see them applied.
 * StagingFolder points the process's temporary folder variables at a subfolder of the test's
 * folder and puts the old values back at its end. The installer leaves staging to the system's own
 * and replaces only the install step. A StagingFolder has to be alive before anything is staged,
 * since staged_files looks in that same subfolder.
 */
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "staging.hpp"
#include "support/environment.hpp"

#include <fstream>

namespace update::testing {

namespace {

std::filesystem::path staging_folder(const std::filesystem::path& dir) { return dir / "temp"; }

class AppliedInPlace final : public platform::UpdateInstaller {
  public:
    explicit AppliedInPlace(std::filesystem::path executable)
        : system_(platform::make_update_installer()), executable_(std::move(executable)) {}

    tl::expected<std::unique_ptr<platform::StagedPackage>, platform::InstallError> stage() override {
        return system_->stage();
    }

    tl::expected<void, platform::InstallError> install(platform::StagedPackage& package) override {
        std::ofstream out(executable_, std::ios::binary | std::ios::trunc);
        auto read = package.read([&](std::string_view piece) { out.write(piece.data(), piece.size()); });
        if (!read) {
            return read;
        }
        // A failed write leaves the stream in a failed state, so this one check after the flush
        // covers all the pieces written above.
        if (!out.flush()) {
            return tl::unexpected(
                platform::InstallError{base::Error("the test could not apply the package")});
        }
        return {};
    }

  private:
    std::unique_ptr<platform::UpdateInstaller> system_;
    std::filesystem::path executable_;
};

} // namespace

std::unique_ptr<platform::UpdateInstaller> test_installer(const std::filesystem::path& executable) {
    return std::make_unique<AppliedInPlace>(executable);
}

// GetTempPath reads TMP first, then TEMP.
StagingFolder::StagingFolder(const std::filesystem::path& dir) {
    std::filesystem::create_directories(staging_folder(dir));
    for (const char* name : {"TMP", "TEMP"}) {
        // The old value has to be read before the next line overwrites it.
        replaced_[name] = base::env_value(name).value_or("");
        test::set_env(name, base::utf8_text(staging_folder(dir)));
    }
}

StagingFolder::~StagingFolder() {
    for (const auto& [name, old] : replaced_) {
        test::set_env(name.c_str(), old);
    }
}

std::map<std::string, std::uintmax_t> staged_files(const std::filesystem::path& executable) {
    std::map<std::string, std::uintmax_t> out;
    std::error_code ec;
    // Staged files may lie in folders of their own, so the walk goes down into them and counts
    // regular files only.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(staging_folder(executable.parent_path()), ec)) {
        if (entry.is_regular_file(ec)) {
            out[entry.path().filename().string()] = entry.file_size(ec);
        }
    }
    return out;
}

} // namespace update::testing
