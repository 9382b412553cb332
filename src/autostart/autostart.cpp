/*
 * Keeps the start-at-login setting and the system's login item in step. Changes go to the login
 * item first; its state is then read back and stored, so the setting records what the system
 * reports and not what was asked for. Without a login item, queries answer false and changes leave
 * the setting alone.
 */
#include "autostart/autostart.hpp"

#include "base/log.hpp"
#include "platform/login_item.hpp"
#include "state/engine.hpp"

#include <optional>

namespace autostart {

namespace {

const char* const NOT_AVAILABLE = "start at login is not available on this machine";

std::shared_ptr<spdlog::logger> log() {
    static auto logger = base::log::logger("orvane_desktop_lib::autostart");
    return logger;
}

// Borrowed from the engine's services; null when there is no login item, which callers check
// first.
platform::LoginItem* facility(dictation::Engine& engine) { return engine.services.login_item.get(); }

// Stores the value in the setting when it differs (unset differs from both) and saves; true when it
// wrote.
bool store_setting(dictation::Engine& engine, std::optional<bool> value) {
    auto& state = engine.state;
    bool changed = state.settings.with([&](dictation::Settings& settings) {
        if (settings.start_at_login == value) {
            return false;
        }
        settings.start_at_login = value;
        return true;
    });
    // Saved after the update has returned, and a repeated value costs no write.
    if (changed) {
        dictation::save_settings(state);
    }
    return changed;
}

} // namespace

std::shared_ptr<platform::LoginItem> build_login_item() {
    auto executable = platform::current_executable();
    if (!executable) {
        log()->warn("could not set up start at login: {:#}", executable.error());
        return nullptr;
    }
    auto item = platform::make_login_item(
        {std::string(ITEM_NAME), std::move(*executable), {std::string(BACKGROUND_ARG)}});
    if (!item) {
        log()->warn("could not set up start at login: {:#}", item.error());
        return nullptr;
    }
    return std::move(*item);
}

bool is_enabled(dictation::Engine& engine) {
    auto* item = facility(engine);
    if (item == nullptr) {
        return false;
    }
    auto enabled = item->is_enabled();
    if (!enabled) {
        log()->warn("could not read whether Orvane starts at login: {}", enabled.error());
        return false;
    }
    return *enabled;
}

bool set_enabled(dictation::Engine& engine, bool enabled) {
    auto* item = facility(engine);
    if (item == nullptr) {
        log()->error(NOT_AVAILABLE);
        return false;
    }
    auto done = enabled ? item->enable() : item->disable();
    if (!done) {
        log()->error("could not {} the Orvane login item: {}", enabled ? "register" : "remove", done.error());
    }
    // Read back even after a failure: a removal that did not work still reports true, and that is
    // what gets stored. A state that cannot be read counts as false.
    bool real = is_enabled(engine);
    store_setting(engine, real);
    return real;
}

void sync(dictation::Engine& engine) {
    if (facility(engine) == nullptr) {
        log()->warn(NOT_AVAILABLE);
        return;
    }
    auto setting = engine.state.settings.with(
        [](const dictation::Settings& settings) { return settings.start_at_login; });
    bool real = is_enabled(engine);
    if (!setting) {
        // On failure set_enabled may already have stored false, which the next sync would take for
        // a choice made earlier.
        if (!set_enabled(engine, true)) {
            // Left unset, so that the next launch registers again.
            store_setting(engine, std::nullopt);
        }
        return;
    }
    if (*setting && real) {
        set_enabled(engine, true); // names the executable that runs now
        return;
    }
    // Here the system's state wins and the login item is not touched: a setting of true with no
    // item registered becomes false, and false with one registered becomes true.
    store_setting(engine, real);
}

} // namespace autostart
