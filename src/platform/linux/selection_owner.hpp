#pragma once

#include "base/error.hpp"
#include "platform/clipboard.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::linux {

// A paste's text served as the X selections CLIPBOARD (and PRIMARY) from a connection and a thread of its
// own ("orvane-selection"), which notes each client that asks for the text; and the user's clipboard put
// back after a paste, every form as it was read. An application that pastes asks the owner for the text
// right after the paste keystroke; a clipboard manager asks when the owner changes, before it. The owner
// serves until another program takes a selection, however long the data (large forms go in increments,
// as ICCCM's INCR says). One per process; any thread.
//
// A call that waited `limit` for the thread in vain fails, and its claim never runs later: a thread
// that stalled must not take the clipboard from what the user copied since.
class SelectionOwner {
  public:
    using Clock = std::chrono::steady_clock;

    static SelectionOwner& instance();

    virtual ~SelectionOwner() = default;
    SelectionOwner(const SelectionOwner&) = delete;
    SelectionOwner& operator=(const SelectionOwner&) = delete;

    // Takes CLIPBOARD (and PRIMARY with `primary`) with the text (UTF-8), marked for clipboard managers
    // as a password manager marks a password (x-kde-passwordManagerHint: secret, and CopyQ's
    // application/x-copyq-hidden: 1), so that no history keeps it. Without `primary`, a PRIMARY this owner
    // still holds is given up at the server, since it is no longer served. Fails when there is no display, or
    // when the server gave a selection to another program. Waits for the owner's thread at most `limit`.
    [[nodiscard]] virtual base::Result<void>
    own(std::string text, bool primary, std::chrono::milliseconds limit) = 0;

    // Takes CLIPBOARD with the forms, each served as it was read (ClipboardContents::Format), unmarked;
    // PRIMARY is left as it is, and requests for them are not noted. Fails as own() does.
    [[nodiscard]] virtual base::Result<void> put_back(std::vector<ClipboardContents::Format> formats,
                                                      std::chrono::milliseconds limit) = 0;

    // Gives PRIMARY up at the server where this owner still holds it (a paste's text there), so that
    // nothing of it is pasted any more. Fails as own() does.
    [[nodiscard]] virtual base::Result<void> give_up_primary(std::chrono::milliseconds limit) = 0;

    enum class HandOver {
        Nothing,   // CLIPBOARD serves nothing of the user's (a paste's text is never handed over)
        Taken,     // the manager said it has them
        NoManager, // nobody owns CLIPBOARD_MANAGER
        NotTaken,  // the manager refused them, or did not answer in time
    };
    // Hands the user's contents that CLIPBOARD serves (put_back) to the desktop's clipboard manager, as
    // the freedesktop clipboard-manager convention asks: SAVE_TARGETS to the owner of CLIPBOARD_MANAGER,
    // which reads them from this owner. Waits until the manager answers, at most `limit`. For the
    // program's exit: once it is gone, nobody else serves them.
    virtual HandOver hand_over(std::chrono::milliseconds limit) = 0;

    // Whether the application of `window` asked for the text's data (not merely its formats) at or after
    // `since`; waits up to `limit` for such a request. A requestor window is a hidden one, never the
    // window itself, so what is compared is its client: the same X client bits, or the same process
    // (an application may read the clipboard over a connection of its own, as LibreOffice does).
    [[nodiscard]] virtual bool
    asked_by(std::uint64_t window, Clock::time_point since, std::chrono::milliseconds limit) = 0;

  protected:
    SelectionOwner() = default;
};

} // namespace platform::linux
