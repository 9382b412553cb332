#include "platform/login_item.hpp"
#include "platform/replace_file.hpp"
#include "platform/update_installer.hpp"

namespace platform {

namespace {

class ExecutableReplacer final : public UpdateInstaller {
  public:
    explicit ExecutableReplacer(std::filesystem::path executable) : executable_(std::move(executable)) {}

    tl::expected<void, InstallError> install(std::string_view package) override {
        std::filesystem::path target = executable_;
        if (target.empty()) {
            auto running = current_executable();
            if (!running) {
                return tl::unexpected(InstallError{running.error()});
            }
            target = *running;
        }
        // The new file takes the old one's mode, executable at least by its owner.
        auto replaced = replace_file(target, package, {.owner_executable = true});
        if (!replaced) {
            return tl::unexpected(InstallError{
                base::Error(fmt::format("could not replace {}: {}", target.string(), replaced.error().error)),
                replaced.error().permission_denied});
        }
        return {};
    }

  private:
    std::filesystem::path executable_;
};

} // namespace

// Nothing asks: a folder closed to this user stays closed.
// The new executable replaces the old one in place: nothing is left beside it.
void remove_stale_update_packages() {}

bool update_install_prompts() { return false; }

std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path executable) {
    return std::make_unique<ExecutableReplacer>(std::move(executable));
}

} // namespace platform
