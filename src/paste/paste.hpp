#pragma once

#include "base/error.hpp"
#include "platform/clipboard.hpp"
#include "platform/focus_kind.hpp"
#include "platform/foreground.hpp"
#include "platform/keystroke.hpp"
#include "platform/services.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// Delivering text into another application through the clipboard and a synthesized Ctrl+V, and
// copying text to the clipboard. Everything here blocks: run it on the blocking pool, never on the main
// thread (on Linux the clipboard calls are served there).
namespace paste {

using platform::FocusKind;

// The most the clipboard's contents may come to for a paste to keep them: the forms that fit, identical
// bytes counted once, the text's first and then the owner's order.
inline constexpr std::size_t CLIPBOARD_KEPT = 64 * 1024 * 1024;

// Puts the text on the clipboard, brings `target` (0: none recorded) to the front, waits
// durations().paste_pause and sends the keystroke that pastes there (Ctrl+V, or a terminal's or an
// editor's own; none where no keystroke pastes); returns where the keyboard focus was: `Text` also where
// accessibility could not say but the window in front asked for the text within durations().paste_request
// of the keystroke (durations().unknown_focus_request where the focus could not be named at all).
// The clipboard contents it displaced, every form of them that fits in CLIPBOARD_KEPT (and the primary
// selection's text, where Shift+Insert pasted it; a primary selection that held nothing is given up), go
// back durations().clipboard_restore later, on a thread of its own, if the selection still holds the
// pasted text then (or is still empty where a later paste gave it up); where a keystroke went out, not
// before the window in front asked for the text, or durations().copy_offer after the keystroke when it
// never does. Before it takes the clipboard, it waits in the same way for the last paste's window to
// ask for that paste's text. A blank text touches nothing and gives `Text`.
[[nodiscard]] base::Result<FocusKind>
paste(const platform::Desktop& desktop, std::string_view text, platform::WindowHandle target);

// The window whose request for the pasted text the restore waits for, and when the keystroke went out.
struct Awaited {
    platform::WindowHandle window = 0; // 0: none, as when no keystroke was sent
    platform::Clipboard::Clock::time_point since;
};

// The restore thread's body: after durations().clipboard_restore, and once `awaited` asked for the text
// (or durations().copy_offer after the keystroke, when it never does), puts the owed text back when the
// paste numbered `sequence` is still the owner and the clipboard still holds what that paste put there.
void run_clipboard_restore(std::shared_ptr<platform::Clipboard> clipboard,
                           std::uint64_t sequence,
                           Awaited awaited = {});

// Puts the text on the clipboard unchanged (blank text included), marked for clipboard history as
// `history` says. Drops anything owed back first, so that a pending restore cannot overwrite what is
// copied now.
[[nodiscard]] base::Result<void>
copy(platform::Clipboard& clipboard, std::string_view text, platform::ClipboardHistory history);

} // namespace paste
