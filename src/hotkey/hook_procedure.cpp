#include "hotkey/hook_procedure.hpp"

#include "hotkey/classify.hpp"
#include "hotkey/key_table.hpp"

#include <spdlog/spdlog.h>

namespace hotkey {

HookSlots& hook_slots() {
    static HookSlots slots;
    return slots;
}

bool escape_consumed(const HookKey& key, const EscapeCallback* on_escape) {
    if (!key.down || key.vk != ESCAPE_VK || CAPTURING.load() || on_escape == nullptr || !*on_escape) {
        return false;
    }
    return (*on_escape)();
}

bool dispatch_hook_key(const HookKey& key, const KeyCallback* on_key, spdlog::logger& log) {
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
        report(false);
        return true;
    case KeyVerdict::Swallow:
        return true;
    case KeyVerdict::PassThrough:
        break;
    }
    return false;
}

} // namespace hotkey
