#include "platform/keystroke.hpp"

#include <array>

#include <windows.h>

namespace platform::windows {

namespace {

constexpr WORD VK_V = 0x56; // 'V'

INPUT key(WORD virtual_key, DWORD flags) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtual_key;
    input.ki.wScan = 0;
    input.ki.dwFlags = flags;
    input.ki.time = 0;
    input.ki.dwExtraInfo = 0;
    return input;
}

// Ctrl+V through SendInput, the four events in one call.
class WinKeystroke final : public Keystroke {
  public:
    std::size_t send_paste() override {
        std::array<INPUT, PASTE_INPUTS> inputs{key(VK_CONTROL, 0), key(VK_V, 0), key(VK_V, KEYEVENTF_KEYUP),
                                               key(VK_CONTROL, KEYEVENTF_KEYUP)};
        return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    }
};

} // namespace

} // namespace platform::windows

namespace platform {

std::shared_ptr<Keystroke> make_keystroke() { return std::make_shared<windows::WinKeystroke>(); }

} // namespace platform
