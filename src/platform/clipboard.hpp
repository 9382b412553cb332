#pragma once

#include "base/error.hpp"
#include "platform/foreground.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The system clipboard's text. Each call reaches the clipboard anew; nothing is cached.
// Callable from any thread. On Linux `text`, `set_text` and the primary selection's calls run on the
// main thread (Qt's clipboard lives there): a call from another thread waits for the main thread, a
// call from the main thread runs at once.
class Clipboard {
  public:
    using Clock = std::chrono::steady_clock;

    Clipboard() = default;
    virtual ~Clipboard() = default;
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    // The clipboard's text, as UTF-8. Fails when the clipboard cannot be opened or holds no text.
    [[nodiscard]] virtual base::Result<std::string> text() = 0;
    // Replaces the clipboard's contents with the text (UTF-8), exactly as given.
    [[nodiscard]] virtual base::Result<void> set_text(std::string_view text) = 0;

    // X11's primary selection, which Shift+Insert pastes in xterm. False where the system has none
    // (Windows): the two calls below then fail.
    virtual bool has_primary() = 0;
    [[nodiscard]] virtual base::Result<std::string> primary_text() = 0;
    [[nodiscard]] virtual base::Result<void> set_primary_text(std::string_view text) = 0;

    // Puts the text on the clipboard (and on the primary selection with `primary`) for a paste
    // keystroke, as set_text does, but served by an owner that notes who asks for it (X11). Fails as
    // set_text does.
    [[nodiscard]] virtual base::Result<void> offer_text(std::string_view text, bool primary) = 0;

    // Whether the application of `window` asked for the offered text at or after `since`; waits up to
    // `limit` for such a request. Only an application that pastes asks then. False when none did, or
    // where the system cannot tell (Windows, which answers at once).
    virtual bool asked_by(WindowHandle window, Clock::time_point since, std::chrono::milliseconds limit) = 0;
};

// The system clipboard. On Linux this is Qt's clipboard (orvane_clipboard_qt), which serves the
// CLIPBOARD selection for as long as it owns it and hands it to a clipboard manager when the program
// exits, with an owner of our own for a paste's text.
std::shared_ptr<Clipboard> make_clipboard();

} // namespace platform
