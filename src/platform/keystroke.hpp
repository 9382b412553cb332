#pragma once

#include <cstddef>
#include <memory>

namespace platform {

// Ctrl+V as four key events: Ctrl down, V down, V up, Ctrl up.
inline constexpr std::size_t PASTE_INPUTS = 4;

// Synthesized keyboard input into whatever window has the focus. Callable from any thread.
class Keystroke {
  public:
    Keystroke() = default;
    virtual ~Keystroke() = default;
    Keystroke(const Keystroke&) = delete;
    Keystroke& operator=(const Keystroke&) = delete;

    // Sends Ctrl+V in one go; returns how many of the PASTE_INPUTS events went out.
    virtual std::size_t send_paste() = 0;
};

std::shared_ptr<Keystroke> make_keystroke();

} // namespace platform
