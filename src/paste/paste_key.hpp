#pragma once

#include "platform/focus_kind.hpp"
#include "platform/foreground.hpp"
#include "platform/keystroke.hpp"

#include <optional>
#include <string_view>

namespace paste {

// The keystroke that pastes where the keyboard is, and what it pastes.
struct PasteKeystroke {
    platform::PasteKey key = platform::PasteKey::CtrlV;
    // It pastes the primary selection (xterm's Shift+Insert), which must then hold the text too.
    bool primary = false;
    // Where Ctrl+V does not paste, what the window is ("a terminal", "Emacs"), for the log.
    std::string_view place;

    bool operator==(const PasteKeystroke&) const = default;
};

// Ctrl+V into a text field that accessibility named; in a window whose Ctrl+V does something else
// (known by its window class, where accessibility is absent or says nothing useful): a terminal
// emulator's own paste key, Emacs's Shift+Insert; Ctrl+Shift+V on a screen that accessibility calls a
// terminal; Ctrl+V elsewhere. Nothing for a terminal where no keystroke pastes.
std::optional<PasteKeystroke> paste_key_for(const platform::FocusedElement& focus,
                                            const platform::WindowInfo& front);

} // namespace paste
