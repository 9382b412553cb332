#pragma once

#include "hotkey/hook_procedure.hpp"
#include "platform/keyboard_hook.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace test {

// A keyboard hook driven by the test: each key goes through the same decisions as a real hook's event
// (the hook procedure's portable half), with the test's own callbacks instead of the process-wide slots.
// The held mask is kept from the keys the test has pressed, as a keyboard would. As on X11, Escape is
// offered to the Escape callback only while Escape is wanted.
class FakeKeyboardHook final : public platform::KeyboardHook {
  public:
    FakeKeyboardHook(hotkey::KeyCallback on_key, hotkey::EscapeCallback on_escape);

    void set_escape_wanted(bool wanted) override;
    void capture_changed() override {}
    bool escape_wanted() const { return escape_wanted_.load(); }
    // Every value set_escape_wanted was called with, in order.
    std::vector<bool> escape_wishes() const;

    // One key event; true when the hook kept it from the applications.
    bool press(std::uint32_t vk, bool injected = false);
    bool release(std::uint32_t vk, bool injected = false);
    // Presses, then releases, each key in order, then releases them in reverse order.
    void chord(const std::vector<std::uint32_t>& keys);

    // The modifier mask of the keys down now.
    std::uint8_t held() const;

  private:
    bool key(std::uint32_t vk, bool down, bool injected);

    hotkey::KeyCallback on_key_;
    hotkey::EscapeCallback on_escape_;
    std::atomic<bool> escape_wanted_{false};
    mutable std::mutex mutex_;
    std::vector<bool> wishes_;
    std::multiset<std::uint32_t> down_;
};

} // namespace test
