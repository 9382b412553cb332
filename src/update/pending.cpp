#include "update/pending.hpp"

#include "shell/app.hpp"

namespace update {

std::optional<std::string> found_version(Pending& pending) {
    return pending.found.with([](const std::optional<Release>& found) {
        return found ? std::optional(found->version) : std::nullopt;
    });
}

void set_tray_item(shell::App& app, TrayLabel item) { app.state<Pending>().tray_item.set(std::move(item)); }

void label_tray_item(shell::App& app, std::optional<std::string> version) {
    auto item = app.state<Pending>().tray_item.get();
    if (!item || !*item) {
        return;
    }
    (*item)(version ? fmt::format("Update to {}\xE2\x80\xA6", *version) : "Check for updates\xE2\x80\xA6");
}

} // namespace update
