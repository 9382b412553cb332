/*
 * Connects the platform's keyboard hook to the shortcut logic. The hook calls the functions
 * bundled by hook_callbacks: one offers Escape to the program, another turns a key into a
 * KeyEvent, has it classified, reports presses and releases, and answers whether to withhold the
 * event. Both run on the hook thread, while installation is serialised by a mutex and keeps one
 * running hook for the process.
 */
#include "hotkey/hook_procedure.hpp"

#include "base/log.hpp"
#include "hotkey/capture.hpp"
#include "hotkey/classify.hpp"
#include "hotkey/shortcut.hpp"
#include "keys/key_table.hpp"
#include "platform/thread.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace hotkey {

bool escape_consumed(const platform::HookKey& key, const EscapeCallback* on_escape) {
    // During a capture Escape is left to classify_key, which cancels the capture with it. The
    // function itself is tested too, because calling an empty std::function throws.
    if (!key.down || key.vk != ESCAPE_VK || CAPTURING.load() || on_escape == nullptr || !*on_escape) {
        return false;
    }
    return (*on_escape)();
}

bool dispatch_hook_key(const platform::HookKey& key, const KeyCallback* on_key, spdlog::logger& log) {
    const KeyEvent event{key.vk, key.held, own_bit(key.vk), key.down};
    const bool info = log.should_log(spdlog::level::info);
    if (info && key.vk == HOTKEY_VK.load()) {
        log.info("hotkey key {}: held {:#06b}, wants {:#06b}, injected {}", key.down ? "down" : "up",
                 static_cast<unsigned>(key.held), HOTKEY_MODIFIERS.load() & 0xffu, key.injected);
    }
    const KeyVerdict verdict = classify_key(event, ESCAPE_VK);
    if (info && key.vk == HOTKEY_VK.load() &&
        (verdict == KeyVerdict::PassThrough || verdict == KeyVerdict::Swallow)) {
        log.info("hotkey key passed through: modifiers did not match");
    }
    const auto report = [&](bool pressed) {
        if (on_key != nullptr && *on_key) {
            (*on_key)(pressed);
        }
    };
    switch (verdict) {
    case KeyVerdict::Pressed:
        report(true);
        return false;
    case KeyVerdict::Released:
        report(false);
        return false;
    case KeyVerdict::SwallowReleased:
        // The key callback needs this release although applications do not get the key-up; without
        // it the receiver would go on treating the shortcut as pressed.
        report(false);
        return true;
    case KeyVerdict::Swallow:
        return true;
    case KeyVerdict::PassThrough:
        break;
    }
    return false;
}

platform::KeyboardHookCallbacks hook_callbacks(KeyCallback on_key, EscapeCallback on_escape) {
    // Named after the system's hook, whose lines these are. They are written off the hook thread: it
    // does no file work, and Windows removes a hook that overruns its time without a word.
    static const auto log =
        base::log::deferred_logger(fmt::format("orvane_desktop_lib::platform::{}", ORVANE_OS_FAMILY),
                                   [] { platform::name_this_thread("orvane-log"); });
    platform::KeyboardHookCallbacks callbacks;
    callbacks.on_key = [on_key = std::move(on_key)](const platform::HookKey& key) {
        return dispatch_hook_key(key, &on_key, *log);
    };
    callbacks.on_escape = [on_escape = std::move(on_escape)](const platform::HookKey& key) {
        return escape_consumed(key, &on_escape);
    };
    callbacks.capturing = [] { return CAPTURING.load(); };
    // A captured mask leaves out the chord key's own bit, so it is added here: mask 1 with a
    // shortcut key of own bit 2 gives 3.
    callbacks.shortcut_modifiers = [] {
        return static_cast<std::uint8_t>((HOTKEY_MODIFIERS.load() & 0xffu) | own_bit(HOTKEY_VK.load()));
    };
    return callbacks;
}

base::Result<std::shared_ptr<platform::KeyboardHook>>
install_keyboard_hook(KeyCallback on_key, EscapeCallback on_escape, const platform::HookSlot::Factory& make) {
    // One hook thread for the process: a second one would report every key twice.
    static std::mutex mutex;
    static std::shared_ptr<platform::KeyboardHook> running;
    std::lock_guard lock(mutex);
    if (!running) {
        if (!make) {
            return base::fail("this desktop has no global keyboard hook");
        }
        auto made = make(hook_callbacks(std::move(on_key), std::move(on_escape)));
        if (!made) {
            // On failure the static pointer stays empty, so a later call tries again with its own
            // callbacks.
            return made;
        }
        running = std::move(*made);
        // Set only once the hook exists; the lambda's shared pointer keeps it alive.
        // finish_capture does not notify, so this runs for captures begun or cancelled.
        watch_captures([hook = running] { hook->capture_changed(); });
    }
    return running;
}

} // namespace hotkey
