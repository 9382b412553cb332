/*
 * Turns the chord from paste_chord into fake X key events and returns how many were sent, 0
 * standing for failure. Each key is resolved to a keycode before the first event goes out, so a
 * key missing from the map means nothing is typed rather than half a chord. One mutex covers the
 * whole send, so two callers on the same object cannot interleave their presses and releases.
 */
#include "platform/keystroke.hpp"
#include "platform/linux/x11.hpp"

#include <mutex>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace platform::linux {

namespace {

// The paste keystroke through the XTest extension, as if typed on the keyboard.
class XTestKeystroke final : public Keystroke {
  public:
    std::size_t send_paste(PasteKey paste) override {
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
        struct Input {
            KeyCode code;
            Bool press;
        };
        std::vector<Input> inputs;
        for (const ChordInput& input : paste_chord(paste)) {
            const KeySym sym = input.key == ChordKey::Control ? XK_Control_L
                               : input.key == ChordKey::Shift ? XK_Shift_L
                               : input.key == ChordKey::V     ? XK_v
                                                              : XK_Insert;
            const KeyCode code = XKeysymToKeycode(display, sym);
            if (code == 0) {
                return 0; // a key the keyboard map lacks
            }
            inputs.push_back({code, input.down ? True : False});
        }
        // The server can still refuse a request that Xlib has queued, so the trap has to stand
        // before the first event.
        XErrorTrap trap(display);
        std::size_t sent = 0;
        for (const Input& input : inputs) {
            if (XTestFakeKeyEvent(display, input.code, input.press, CurrentTime) == 0) {
                break;
            }
            ++sent;
        }
        // An X error voids the count even when each call reported success.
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
