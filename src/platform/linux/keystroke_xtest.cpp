#include "platform/keystroke.hpp"
#include "platform/linux/x11.hpp"

#include <array>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace platform::linux {

namespace {

// Ctrl+V through the XTest extension, as if typed on the keyboard.
class XTestKeystroke final : public Keystroke {
  public:
    std::size_t send_paste() override {
        std::lock_guard lock(mutex_);
        Display* display = display_.get();
        if (display == nullptr) {
            return 0;
        }
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 0;
        if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == 0) {
            return 0;
        }
        const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
        const KeyCode v = XKeysymToKeycode(display, XK_v);
        if (ctrl == 0 || v == 0) {
            return 0;
        }
        struct Input {
            KeyCode code;
            Bool press;
        };
        const std::array<Input, PASTE_INPUTS> inputs{{{ctrl, True}, {v, True}, {v, False}, {ctrl, False}}};
        XErrorTrap trap(display);
        std::size_t sent = 0;
        for (const Input& input : inputs) {
            if (XTestFakeKeyEvent(display, input.code, input.press, CurrentTime) == 0) {
                break;
            }
            ++sent;
        }
        return trap.failed() ? 0 : sent;
    }

  private:
    std::mutex mutex_;
    LazyDisplay display_;
};

} // namespace

} // namespace platform::linux

namespace platform {

std::shared_ptr<Keystroke> make_keystroke() { return std::make_shared<linux::XTestKeystroke>(); }

} // namespace platform
