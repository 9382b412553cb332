#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {

// The keystrokes that paste: Ctrl+V in text fields; Ctrl+Shift+V in most terminals, where Ctrl+V is a
// control character for the program inside; Shift+Insert in xterm and its kin, which paste the primary
// selection with it.
enum class PasteKey { CtrlV, CtrlShiftV, ShiftInsert };

// "Ctrl+V", "Ctrl+Shift+V" or "Shift+Insert", as log records write it.
std::string_view paste_key_name(PasteKey key);

// The keys of a paste keystroke, as each system names them.
enum class ChordKey { Control, Shift, V, Insert };

// One key event of a paste keystroke.
struct ChordInput {
    ChordKey key;
    bool down;
};

// The key events of each, in order: the modifiers down, the key down and up, the modifiers up in reverse
// order.
std::vector<ChordInput> paste_chord(PasteKey key);
std::size_t paste_inputs(PasteKey key);

// Synthesized keyboard input into whatever window has the focus. Callable from any thread.
class Keystroke {
  public:
    Keystroke() = default;
    virtual ~Keystroke() = default;
    Keystroke(const Keystroke&) = delete;
    Keystroke& operator=(const Keystroke&) = delete;

    // Sends the keystroke in one go; returns how many of its paste_inputs(key) events went out.
    virtual std::size_t send_paste(PasteKey key) = 0;
};

std::shared_ptr<Keystroke> make_keystroke();

} // namespace platform
