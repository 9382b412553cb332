/*
 * Turns the test's key calls into hook events and passes them through the same hotkey decisions a
 * real hook uses. A press or release becomes an event carrying the modifiers held before it, the
 * set of held keys is updated, and then the Escape and key callbacks decide whether the key is
 * consumed.
 */
#include "support/fake_keyboard_hook.hpp"

#include "base/log.hpp"
#include "hotkey/classify.hpp"

namespace test {

FakeKeyboardHook::FakeKeyboardHook(hotkey::KeyCallback on_key, hotkey::EscapeCallback on_escape)
    : on_key_(std::move(on_key)), on_escape_(std::move(on_escape)) {}

void FakeKeyboardHook::set_escape_wanted(bool wanted) {
    escape_wanted_.store(wanted);
    std::lock_guard lock(mutex_);
    wishes_.push_back(wanted);
}

std::vector<bool> FakeKeyboardHook::escape_wishes() const {
    std::lock_guard lock(mutex_);
    return wishes_;
}

std::uint8_t FakeKeyboardHook::held() const {
    std::lock_guard lock(mutex_);
    std::uint8_t mask = 0;
    for (std::uint32_t vk : down_) {
        mask |= hotkey::own_bit(vk);
    }
    return mask;
}

bool FakeKeyboardHook::press(std::uint32_t vk, bool injected) { return key(vk, true, injected); }
bool FakeKeyboardHook::release(std::uint32_t vk, bool injected) { return key(vk, false, injected); }

void FakeKeyboardHook::chord(const std::vector<std::uint32_t>& keys) {
    for (std::uint32_t vk : keys) {
        press(vk);
    }
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        release(*it);
    }
}

bool FakeKeyboardHook::key(std::uint32_t vk, bool down, bool injected) {
    // held() takes the mutex itself, so it runs before the lock below. The mask therefore leaves
    // out a key being pressed and still includes one being released.
    const platform::HookKey event{vk, down, held(), injected, std::nullopt}; // carries no system time
    {
        std::lock_guard lock(mutex_);
        if (down) {
            // A repeated press adds no second entry.
            if (down_.count(vk) == 0) {
                down_.insert(vk);
            }
        } else {
            down_.erase(vk);
        }
    }
    // The callbacks run unlocked, so they may call set_escape_wanted.
    if (escape_wanted_.load() && hotkey::escape_consumed(event, &on_escape_)) {
        return true;
    }
    static const auto log = base::log::logger("orvane_desktop_lib::platform::fake");
    return hotkey::dispatch_hook_key(event, &on_key_, *log);
}

} // namespace test
