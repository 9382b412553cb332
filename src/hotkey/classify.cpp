/*
 * Decides for each key event whether applications see it and whether the shortcut went down or
 * came up. In normal mode the event is compared with the live shortcut; in capture mode distinct
 * keys are gathered until a chord is complete and goes to finish_capture. That call stores the new
 * shortcut and leaves in SWALLOW_ON_RELEASE the key-ups that normal mode then consumes.
 */
#include "hotkey/classify.hpp"

#include "hotkey/capture.hpp"
#include "hotkey/shortcut.hpp"
#include "keys/key_table.hpp"

#include <algorithm>
#include <optional>

namespace hotkey {

std::atomic<bool> CAPTURING{false};
base::Guarded<std::vector<std::uint32_t>> SWALLOW_ON_RELEASE;
base::Guarded<std::vector<CapturedKey>> CAPTURED_KEYS;

std::uint8_t own_bit(std::uint32_t vk) {
    const KeyRow* row = find_vk(vk);
    return row != nullptr ? static_cast<std::uint8_t>(modifier_bit(row->code)) : 0;
}

namespace {

KeyVerdict classify_normal(const KeyEvent& event) {
    const std::uint32_t mask = HOTKEY_MODIFIERS.load() & 0xffu;
    if (event.down) {
        if (event.vk != HOTKEY_VK.load()) {
            return KeyVerdict::PassThrough;
        }
        // The key's own bit is cleared so that a modifier key can be the shortcut on its own.
        if ((event.held & ~event.own & 0xffu) != mask) {
            return KeyVerdict::PassThrough;
        }
        HOTKEY_DOWN.exchange(true);
        return KeyVerdict::Pressed;
    }
    const bool owed = SWALLOW_ON_RELEASE.with([&](std::vector<std::uint32_t>& list) {
        auto it = std::find(list.begin(), list.end(), event.vk);
        if (it == list.end()) {
            return false;
        }
        list.erase(it);
        return true;
    });
    // Modifiers are not compared on a key-up: the user may let go of a modifier first, and the
    // press must still get its release.
    if (event.vk != HOTKEY_VK.load()) {
        return owed ? KeyVerdict::Swallow : KeyVerdict::PassThrough;
    }
    // A press reported since the capture (an auto-repeat of the held chord) still gets its release,
    // even when the key-up itself is one the capture owes.
    const bool was_down = HOTKEY_DOWN.exchange(false);
    if (owed) {
        return was_down ? KeyVerdict::SwallowReleased : KeyVerdict::Swallow;
    }
    return was_down ? KeyVerdict::Released : KeyVerdict::PassThrough;
}

KeyVerdict classify_capture(const KeyEvent& event, std::uint32_t cancel_vk) {
    if (event.down) {
        if (event.vk == cancel_vk) {
            cancel_capture();
            return KeyVerdict::Swallow;
        }
        const CapturedKey key{event.vk, event.own};
        auto copy = CAPTURED_KEYS.with(
            [&](std::vector<CapturedKey>& list) -> std::optional<std::vector<CapturedKey>> {
                // Auto-repeats of a held modifier arrive as further key-downs; a second entry
                // would owe a key-up that never comes.
                if (std::none_of(list.begin(), list.end(),
                                 [&](const CapturedKey& k) { return k.vk == key.vk; })) {
                    list.push_back(key);
                }
                if (event.own != 0) {
                    return std::nullopt;
                }
                return list;
            });
        // finish_capture takes the slot's mutex and then the list's lock, so it gets a copy and
        // runs after the list's lock is released.
        if (copy) {
            finish_capture(std::move(*copy), std::nullopt, event.held);
        }
        return KeyVerdict::Swallow;
    }
    const std::vector<CapturedKey> copy = CAPTURED_KEYS.get();
    const bool listed =
        std::any_of(copy.begin(), copy.end(), [&](const CapturedKey& k) { return k.vk == event.vk; });
    if (!listed) {
        return KeyVerdict::PassThrough;
    }
    // The held mask still has this key's own bit. With modifiers 1 and then 2 pressed and the
    // first released, 3 becomes 2 here; finish_capture adds the 1 back from the list and clears
    // the last key's 2, giving the second key with mask 1.
    finish_capture(copy, event.vk, static_cast<std::uint8_t>(event.held & ~event.own));
    return KeyVerdict::Swallow;
}

} // namespace

KeyVerdict classify_key(const KeyEvent& event, std::uint32_t cancel_vk) {
    if (CAPTURING.load()) {
        return classify_capture(event, cancel_vk);
    }
    return classify_normal(event);
}

} // namespace hotkey
