#include "paste/paste.hpp"

#include "base/durations.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace paste {

namespace {

const std::string LOG_TARGET = "orvane_desktop_lib::paste";

// The clipboard text a paste displaced and that has not been put back yet.
struct SavedClipboard {
    std::optional<std::string> owed;
    std::uint64_t owner = 0; // the paste whose restore may put `owed` back
    // What the owner put on the clipboard. Anything else there at restore time came from the user or
    // another program, and stays.
    std::string placed;
};

// Process-wide: the owed text outlives the paste that displaced it, and every paste, copy and restore
// of the process must agree on who may put it back. The lock is held across a paste's focus hop, pause
// and keystroke, so pastes, copies and restores never interleave.
std::mutex saved_mutex;
SavedClipboard saved;
std::atomic<std::uint64_t> PASTE_SEQUENCE{0};

// Characters as code points (the texts are UTF-8).
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

} // namespace

base::Result<FocusKind>
paste(const platform::Desktop& desktop, std::string_view text, platform::WindowHandle target) {
    if (base::is_blank(text)) {
        return FocusKind::Text;
    }
    auto log = base::log::logger(LOG_TARGET);
    std::unique_lock lock(saved_mutex);

    // Text still owed from the last paste is the user's, as long as the clipboard holds that paste's
    // text (or cannot be read); once something else was put there, that is what the user had last.
    auto current = desktop.clipboard->text();
    std::optional<std::string> previous;
    std::string previous_described = "not text or empty, nothing to restore";
    if (saved.owed && (!current || *current == saved.placed)) {
        previous = saved.owed;
        previous_described = fmt::format(
            "{} chars of text, still owed back from the last paste, will be restored", char_count(*previous));
    } else if (current && !current->empty()) {
        previous = std::move(*current);
        previous_described = fmt::format("{} chars of text, will be restored", char_count(*previous));
    }

    if (auto put = desktop.clipboard->set_text(text); !put) {
        return base::fail(std::move(put.error()).context("putting the dictation on the clipboard"));
    }
    const std::uint64_t sequence = PASTE_SEQUENCE.fetch_add(1) + 1;
    log->info("paste: {} chars on the clipboard (previous contents: {}), target {}", char_count(text),
              previous_described, platform::describe_window(*desktop.windows, target));
    saved.owed = previous;
    saved.owner = sequence;
    saved.placed = std::string(text);

    platform::bring_to_front(*desktop.windows, target);
    std::this_thread::sleep_for(base::durations().paste_pause);
    if (target != 0) {
        const platform::WindowHandle front = desktop.windows->foreground_window();
        if (front != target) {
            log->warn("paste: after the focus hop the front window is {}, not the target",
                      platform::describe_window(*desktop.windows, front));
        }
    }
    const FocusKind kind = desktop.focus->focused_element_kind();
    log->info("paste: the keyboard is in {}, sending the keystroke", platform::focus_kind_name(kind));

    if (desktop.keystroke->send_paste() != platform::PASTE_INPUTS) {
        // The dictation stays on the clipboard and the earlier text stays owed, with no restore.
        return base::fail("SendInput could not synthesize Ctrl+V");
    }
    log->info("paste: keystroke sent");
    lock.unlock();

    if (previous) {
        try {
            std::thread(run_clipboard_restore, desktop.clipboard.shared(), sequence).detach();
        } catch (const std::system_error& e) {
            // The text stays owed: the next paste takes it over, or a copy drops it.
            log->warn("paste: could not start the clipboard restore: {}", e.what());
        }
    }
    return kind;
}

void run_clipboard_restore(std::shared_ptr<platform::Clipboard> clipboard, std::uint64_t sequence) {
    std::this_thread::sleep_for(base::durations().clipboard_restore);
    auto log = base::log::logger(LOG_TARGET);
    std::lock_guard lock(saved_mutex);
    std::optional<std::string> owed = std::exchange(saved.owed, std::nullopt);
    if (!owed || saved.owner != sequence) {
        saved.owed = std::move(owed);
        log->info("paste: clipboard written since, leaving it alone");
        return;
    }
    // The user or another program may have copied something since; that newer text is kept.
    if (auto now = clipboard->text(); !now || *now != saved.placed) {
        log->info("paste: clipboard written since, leaving it alone");
        return;
    }
    if (auto put = clipboard->set_text(*owed); put) {
        log->info("paste: previous clipboard contents restored");
    } else {
        log->warn("paste: could not restore the clipboard: {:#}", put.error());
    }
}

base::Result<void> copy(platform::Clipboard& clipboard, std::string_view text) {
    std::lock_guard lock(saved_mutex);
    saved.owed.reset();
    if (auto put = clipboard.set_text(text); !put) {
        return base::fail(std::move(put.error()).context("copying the dictation"));
    }
    return {};
}

} // namespace paste
