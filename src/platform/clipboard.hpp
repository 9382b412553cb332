#pragma once

#include "base/error.hpp"
#include "platform/foreground.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Bytes that forms holding the same data share: an owner that offers one image under several names
// has it kept once.
class SharedBytes {
  public:
    SharedBytes() = default;
    SharedBytes(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
    SharedBytes(const char* bytes) : SharedBytes(std::string(bytes)) {}

    const std::string& str() const;
    std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
    // The storage itself, for a holder that keeps the bytes without copying them.
    std::shared_ptr<const std::string> shared() const;
    // Whether both are the same storage, as identical forms kept once are.
    bool shares(const SharedBytes& other) const { return bytes_ == other.bytes_; }
    friend bool operator==(const SharedBytes& a, const SharedBytes& b) { return a.str() == b.str(); }

  private:
    std::shared_ptr<const std::string> bytes_;
};

// What the clipboard held, to be put back later as it was.
struct ClipboardContents {
    // One of the forms the clipboard's owner offered.
    struct Format {
        std::string name; // X11: the target's name (image/png, UTF8_STRING ...)
        std::string type; // X11: the name of the data's type
        int unit = 8;     // X11: bits per item, 8, 16 or 32; the data holds them as Xlib does (short, long)
        SharedBytes data;
    };

    std::optional<std::string> text; // the text (UTF-8), where it holds text
    // The forms kept, in the owner's order, each as its owner handed it over; empty where only the text
    // was kept.
    std::vector<Format> formats;
    // Forms left out because they did not fit in the limit beside those kept, by name.
    std::vector<std::string> over_limit;
    // Forms left out because the owner did not hand them over in time, by name.
    std::vector<std::string> not_in_time;

    // Nothing to put back: no text (or empty text) and no form.
    bool empty() const;
    std::size_t size() const; // the bytes of every form, those that share their bytes counted once

    // Keeps `format` after the forms kept so far when it fits in `limit` with them. Bytes identical to a
    // kept form's are shared with it and cost nothing; a form that does not fit is named in over_limit
    // instead. True when it was kept.
    bool keep(Format format, std::size_t limit);
    // How many bytes a form of `size` may take and still be kept: what the limit leaves, or its whole
    // size where a kept form has exactly as many bytes (they may be the same).
    std::size_t room(std::size_t limit, std::size_t size) const;
};

// What clipboard history (a clipboard manager, the system's history and cloud clipboard) may keep of
// what we put on the clipboard.
enum class ClipboardHistory {
    Kept,      // the user's own contents, put back as they were
    LocalOnly, // a copy the user asked for: kept, but never sent to a cloud clipboard (X11: unmarked)
    Secret,    // a dictation on its way into an application: kept by no history (X11: marked as password
               // managers mark a password)
};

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
    // Leaves the primary selection with no owner where this program still serves a paste's text there,
    // so that a middle-click pastes nothing of it. The default fails, as where there is none.
    [[nodiscard]] virtual base::Result<void> give_up_primary();

    // Puts the text on the clipboard (and on the primary selection with `primary`) for a paste
    // keystroke, as set_text does, marked ClipboardHistory::Secret, and served by an owner that notes who
    // asks for it (X11). Without `primary`, a primary selection this owner still serves is given up.
    // Fails as set_text does.
    [[nodiscard]] virtual base::Result<void> offer_text(std::string_view text, bool primary) = 0;

    // Everything the clipboard holds: its text, and every form of it that fits in `limit` bytes in all,
    // identical bytes counted once, the text's forms and then those the owner lists first kept first
    // (ClipboardContents names those left out). Empty contents when nothing is on the clipboard; fails
    // when it cannot be read at all. The default keeps the text alone, and fails as text() does.
    [[nodiscard]] virtual base::Result<ClipboardContents> contents(std::size_t limit);
    // Puts contents read by contents() back: every form, unmarked, or the text alone as set_text does
    // where there are none. The primary selection is left as it is.
    [[nodiscard]] virtual base::Result<void> set_contents(const ClipboardContents& contents);
    // Replaces the clipboard's contents with the text, as set_text does, marked for clipboard history as
    // `history` says. The default ignores the mark.
    [[nodiscard]] virtual base::Result<void> put_text(std::string_view text, ClipboardHistory history);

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
