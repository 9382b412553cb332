#include "update/pending.hpp"

#include "base/log.hpp"

namespace update {

namespace {

auto log() { return base::log::logger("orvane_desktop_lib::update"); }

} // namespace

std::optional<std::string> found_version(Pending& pending) {
    return pending.found.with([](const std::optional<Release>& found) {
        return found ? std::optional(found->version) : std::nullopt;
    });
}

void set_tray_item(Pending& pending, TrayLabel item) { pending.tray_item.set(std::move(item)); }

void label_tray_item(Pending& pending, std::optional<std::string> version) {
    auto item = pending.tray_item.get();
    if (!item || !*item) {
        return;
    }
    std::string label =
        version ? fmt::format("Update to {}\xE2\x80\xA6", *version) : "Check for updates\xE2\x80\xA6";
    // The tray's menu cannot be read from outside; the log says what it offers.
    log()->info("tray update item: {}", label);
    (*item)(std::move(label));
}

} // namespace update
