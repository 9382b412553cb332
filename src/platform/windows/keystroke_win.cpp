#include "base/log.hpp"
#include "platform/keystroke.hpp"
#include "platform/windows/integrity.hpp"

#include <vector>

#include <windows.h>

namespace platform::windows {

namespace {

constexpr WORD VK_V = 0x56; // 'V'

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = base::log::logger("orvane_desktop_lib::platform::windows");
    return logger;
}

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

// The paste keystroke through SendInput, all its events in one call.
class WinKeystroke final : public Keystroke {
  public:
    std::size_t send_paste(PasteKey paste) override {
        // Input into an elevated program is dropped without a word: none of it counts as sent, so the
        // text is offered for copying instead of being reported as pasted.
        DWORD pid = 0;
        if (HWND front = GetForegroundWindow();
            front != nullptr && GetWindowThreadProcessId(front, &pid) != 0 && !input_reaches(pid)) {
            log()->warn("paste: the window in front belongs to a process of higher integrity (pid {}), which "
                        "Windows keeps our keystrokes from",
                        pid);
            return 0;
        }
        std::vector<INPUT> inputs;
        for (const ChordInput& input : paste_chord(paste)) {
            const WORD code = input.key == ChordKey::Control ? VK_CONTROL
                              : input.key == ChordKey::Shift ? VK_SHIFT
                              : input.key == ChordKey::V     ? VK_V
                                                             : VK_INSERT;
            // Insert is an extended key: without the flag it would be the keypad's 0.
            const DWORD extended = code == VK_INSERT ? KEYEVENTF_EXTENDEDKEY : 0;
            inputs.push_back(key(code, extended | (input.down ? 0 : KEYEVENTF_KEYUP)));
        }
        return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    }
};

} // namespace

} // namespace platform::windows

namespace platform {

std::shared_ptr<Keystroke> make_keystroke() { return std::make_shared<windows::WinKeystroke>(); }

} // namespace platform
