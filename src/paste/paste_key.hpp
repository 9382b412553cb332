#pragma once

#include "platform/focus_kind.hpp"
#include "platform/foreground.hpp"
#include "platform/keystroke.hpp"

#include <optional>

namespace paste {

// The keystroke that pastes where the keyboard is: Ctrl+V into a text field that accessibility named;
// in a terminal emulator's window (known by its window class, where accessibility is absent, as in
// xterm) the terminal's own paste key; Ctrl+Shift+V on a screen that accessibility calls a terminal;
// Ctrl+V elsewhere. Nothing for a terminal where no keystroke pastes.
std::optional<platform::PasteKey> paste_key_for(const platform::FocusedElement& focus,
                                                const platform::WindowInfo& front);

} // namespace paste
