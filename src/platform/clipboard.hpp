#pragma once

#include "base/error.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The system clipboard's text. Each call reaches the clipboard anew; nothing is cached.
// Callable from any thread. On Linux the work runs on the main thread (Qt's clipboard lives there): a
// call from another thread waits for the main thread, a call from the main thread runs at once.
class Clipboard {
  public:
    Clipboard() = default;
    virtual ~Clipboard() = default;
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    // The clipboard's text, as UTF-8. Fails when the clipboard cannot be opened or holds no text.
    [[nodiscard]] virtual base::Result<std::string> text() = 0;
    // Replaces the clipboard's contents with the text (UTF-8), exactly as given.
    [[nodiscard]] virtual base::Result<void> set_text(std::string_view text) = 0;
};

// The system clipboard. On Linux this is Qt's clipboard (orvane_clipboard_qt): the program serves the
// CLIPBOARD selection for as long as it owns it and hands it to a clipboard manager when it exits.
std::shared_ptr<Clipboard> make_clipboard();

} // namespace platform
