#include "paste/paste.hpp"

#include "base/durations.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "paste/paste_key.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace paste {

namespace {

const std::string LOG_TARGET = "orvane_desktop_lib::paste";

// Text a paste displaced from one selection and that has not been put back yet.
struct Owed {
    std::optional<std::string> text;
    // What the owner put there. Anything else there at restore time came from the user or another
    // program, and stays.
    std::string placed;
};

// The clipboard text a paste displaced and, where a terminal pasted the primary selection, the primary
// selection's text.
struct SavedClipboard {
    Owed clipboard;
    Owed primary;
    std::uint64_t owner = 0; // the paste whose restore may put the owed texts back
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

// What a paste displaces, read under the lock: text still owed from the last paste is the user's, as
// long as the selection holds that paste's text (or cannot be read); once something else was put
// there, that is what the user had last. `from_owed` tells which.
std::optional<std::string>
previous_contents(const Owed& owed, base::Result<std::string> current, bool& from_owed) {
    from_owed = false;
    if (owed.text && (!current || *current == owed.placed)) {
        from_owed = true;
        return owed.text;
    }
    if (current && !current->empty()) {
        return std::move(*current);
    }
    return std::nullopt;
}

} // namespace

base::Result<FocusKind>
paste(const platform::Desktop& desktop, std::string_view text, platform::WindowHandle target) {
    if (base::is_blank(text)) {
        return FocusKind::Text;
    }
    auto log = base::log::logger(LOG_TARGET);
    std::unique_lock lock(saved_mutex);

    bool from_owed = false;
    std::optional<std::string> previous =
        previous_contents(saved.clipboard, desktop.clipboard->text(), from_owed);
    std::string previous_described = "not text or empty, nothing to restore";
    if (previous) {
        previous_described =
            from_owed ? fmt::format("{} chars of text, still owed back from the last paste, will be restored",
                                    char_count(*previous))
                      : fmt::format("{} chars of text, will be restored", char_count(*previous));
    }

    if (auto put = desktop.clipboard->offer_text(text, false); !put) {
        return base::fail(std::move(put.error()).context("putting the dictation on the clipboard"));
    }
    const std::uint64_t sequence = PASTE_SEQUENCE.fetch_add(1) + 1;
    log->info("paste: {} chars on the clipboard (previous contents: {}), target {}", char_count(text),
              previous_described, platform::describe_window(*desktop.windows, target));
    saved.clipboard = Owed{previous, std::string(text)};
    saved.owner = sequence;

    platform::bring_to_front(*desktop.windows, target);
    std::this_thread::sleep_for(base::durations().paste_pause);
    const platform::WindowHandle front = desktop.windows->foreground_window();
    if (target != 0 && front != target) {
        log->warn("paste: after the focus hop the front window is {}, not the target",
                  platform::describe_window(*desktop.windows, front));
    }
    const platform::FocusedElement focus = desktop.focus->focused_element();
    FocusKind kind = focus.kind;
    const platform::WindowInfo front_info =
        front != 0 ? desktop.windows->window_info(front) : platform::WindowInfo{};
    const std::optional<platform::PasteKey> key = paste_key_for(focus, front_info);
    // The window whose application is to ask for the text: the one the keystroke reaches.
    const platform::WindowHandle asker = front != 0 ? front : target;
    platform::Clipboard::Clock::time_point sent_at;
    if (!key) {
        // The text stays on the clipboard for the copy offer; the earlier text comes back as usual.
        log->info("paste: the keyboard is in {}, a terminal that no keystroke pastes into; none is sent",
                  platform::focus_kind_name(kind));
    } else {
        if (*key == platform::PasteKey::CtrlV) {
            log->info("paste: the keyboard is in {}, sending the keystroke", platform::focus_kind_name(kind));
        } else {
            log->info("paste: the keyboard is in {} in a terminal, sending {}",
                      platform::focus_kind_name(kind), platform::paste_key_name(*key));
        }
        // Shift+Insert pastes the primary selection: it holds the text too until the restore.
        if (*key == platform::PasteKey::ShiftInsert && desktop.clipboard->has_primary()) {
            bool primary_from_owed = false;
            auto previous_primary =
                previous_contents(saved.primary, desktop.clipboard->primary_text(), primary_from_owed);
            if (auto put = desktop.clipboard->offer_text(text, true); !put) {
                return base::fail(std::move(put.error()).context("putting the dictation on the clipboard"));
            }
            saved.primary = Owed{std::move(previous_primary), std::string(text)};
        }
        sent_at = platform::Clipboard::Clock::now();
        if (desktop.keystroke->send_paste(*key) != platform::paste_inputs(*key)) {
            // The dictation stays on the clipboard and the earlier text stays owed, with no restore.
            return base::failf("SendInput could not synthesize {}", platform::paste_key_name(*key));
        }
        log->info("paste: keystroke sent");
        // Where accessibility cannot tell, the target tells by asking for the text.
        if (kind != FocusKind::Text && asker != 0 &&
            desktop.clipboard->asked_by(asker, sent_at, base::durations().paste_request)) {
            log->info("paste: {} asked for the text after the keystroke",
                      platform::describe_window(*desktop.windows, asker));
            kind = FocusKind::Text;
        }
    }
    const bool owed = saved.clipboard.text.has_value() || saved.primary.text.has_value();
    lock.unlock();

    if (owed) {
        // A target slow to ask (a loaded machine) must still get the dictation, not the restored text.
        try {
            std::thread(run_clipboard_restore, desktop.clipboard.shared(), sequence,
                        Awaited{key ? asker : 0, sent_at})
                .detach();
        } catch (const std::system_error& e) {
            // The text stays owed: the next paste takes it over, or a copy drops it.
            log->warn("paste: could not start the clipboard restore: {}", e.what());
        }
    }
    return kind;
}

void run_clipboard_restore(std::shared_ptr<platform::Clipboard> clipboard,
                           std::uint64_t sequence,
                           Awaited awaited) {
    const auto& limits = base::durations();
    std::this_thread::sleep_for(limits.clipboard_restore);
    if (awaited.window != 0) {
        const auto waited = platform::Clipboard::Clock::now() - awaited.since;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.copy_offer - waited);
        (void)clipboard->asked_by(awaited.window, awaited.since,
                                  std::max(left, std::chrono::milliseconds(0)));
    }
    auto log = base::log::logger(LOG_TARGET);
    std::lock_guard lock(saved_mutex);
    std::optional<std::string> owed = std::exchange(saved.clipboard.text, std::nullopt);
    std::optional<std::string> owed_primary = std::exchange(saved.primary.text, std::nullopt);
    if ((!owed && !owed_primary) || saved.owner != sequence) {
        saved.clipboard.text = std::move(owed);
        saved.primary.text = std::move(owed_primary);
        log->info("paste: clipboard written since, leaving it alone");
        return;
    }
    // The user or another program may have copied something since; that newer text is kept.
    const auto put_back = [&](const std::string& owed_text, const std::string& placed, auto read, auto write,
                              std::string_view what, std::string_view previous) {
        if (auto now = read(); !now || *now != placed) {
            log->info("paste: {} written since, leaving it alone", what);
        } else if (auto put = write(owed_text); put) {
            log->info("paste: previous {} restored", previous);
        } else {
            log->warn("paste: could not restore the {}: {:#}", what, put.error());
        }
    };
    if (owed) {
        put_back(
            *owed, saved.clipboard.placed, [&] { return clipboard->text(); },
            [&](const std::string& text) { return clipboard->set_text(text); }, "clipboard",
            "clipboard contents");
    }
    if (owed_primary) {
        put_back(
            *owed_primary, saved.primary.placed, [&] { return clipboard->primary_text(); },
            [&](const std::string& text) { return clipboard->set_primary_text(text); }, "primary selection",
            "primary selection");
    }
}

base::Result<void> copy(platform::Clipboard& clipboard, std::string_view text) {
    std::lock_guard lock(saved_mutex);
    saved.clipboard.text.reset();
    saved.primary.text.reset();
    if (auto put = clipboard.set_text(text); !put) {
        return base::fail(std::move(put.error()).context("copying the dictation"));
    }
    return {};
}

} // namespace paste
