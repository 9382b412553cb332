#include "paste/paste.hpp"

#include "base/duration_text.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "paste/paste_key.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace paste {

namespace {

using Clock = platform::Clipboard::Clock;
using platform::ClipboardContents;

const std::string LOG_TARGET = "orvane_desktop_lib::paste";

// What a paste displaced from one selection and that has not been put back yet. Empty contents owe the
// primary selection nothing: it is given up, so that the dictation does not stay there.
struct Owed {
    std::optional<ClipboardContents> contents;
    // What the owner put there; nothing once a later paste left the selection empty. Anything else there
    // at restore time came from the user or another program, and stays.
    std::optional<std::string> placed;
};

// The window whose application is to ask for a paste's text, and until when the clipboard keeps it for
// that request.
struct AwaitedUntil {
    Awaited awaited;
    Clock::time_point until;
};

// The clipboard contents a paste displaced and, where a terminal pasted the primary selection, the
// primary selection's text.
struct SavedClipboard {
    Owed clipboard;
    Owed primary;
    std::uint64_t owner = 0; // the paste whose restore may put the owed contents back
    // The last paste's target, until it has asked for the text: the next paste must not take the
    // clipboard from under it.
    std::optional<AwaitedUntil> last_target;
};

// Process-wide: the owed contents outlive the paste that displaced them, and every paste, copy and
// restore of the process must agree on who may put them back. The lock is held across a paste's focus
// hop, pause and keystroke, so pastes, copies and restores never interleave.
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

// What a paste displaces, read under the lock: contents still owed from the last paste are the user's,
// as long as the selection holds that paste's text (or cannot be read); once something else was put
// there, that is what the user had last. `from_owed` tells which.
std::optional<ClipboardContents>
previous_contents(const Owed& owed, base::Result<ClipboardContents> current, bool& from_owed) {
    from_owed = false;
    if (owed.contents && (!current || current->text == owed.placed)) {
        from_owed = true;
        return owed.contents;
    }
    if (current && !current->empty()) {
        return std::move(*current);
    }
    return std::nullopt;
}

std::string formats_of(const ClipboardContents& contents) {
    const std::size_t count = contents.formats.size();
    return fmt::format("{} format{}", count, count == 1 ? "" : "s");
}

std::string describe(const std::optional<ClipboardContents>& previous, bool from_owed, bool unread) {
    if (!previous) {
        return unread ? "could not be read, nothing to restore" : "not text or empty, nothing to restore";
    }
    if (from_owed) {
        return previous->text
                   ? fmt::format("{} chars of text, still owed back from the last paste, will be restored",
                                 char_count(*previous->text))
                   : fmt::format("{} without text, still owed back from the last paste, will be restored",
                                 formats_of(*previous));
    }
    if (!previous->text) {
        return fmt::format("{} without text ({} kB), will be restored", formats_of(*previous),
                           previous->size() / 1024);
    }
    if (previous->formats.empty()) {
        return fmt::format("{} chars of text, will be restored", char_count(*previous->text));
    }
    return fmt::format("{} chars of text in {}, will be restored", char_count(*previous->text),
                       formats_of(*previous));
}

// Waits until the last paste's target has asked for its text, or until the clipboard no longer keeps
// it for that target: taking the clipboard earlier would paste this text into the last one's window.
void wait_for_the_last_target(const platform::Desktop& desktop) {
    std::optional<AwaitedUntil> last;
    {
        std::lock_guard lock(saved_mutex);
        last = saved.last_target;
    }
    if (!last) {
        return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(last->until - Clock::now());
    const auto& clipboard = desktop.clipboard;
    if (clipboard->asked_by(last->awaited.window, last->awaited.since, std::chrono::milliseconds(0))) {
        return;
    }
    if (left.count() <= 0) {
        return;
    }
    auto log = base::log::logger(LOG_TARGET);
    const std::string window = platform::describe_window(*desktop.windows, last->awaited.window);
    if (clipboard->asked_by(last->awaited.window, last->awaited.since, left)) {
        log->info("paste: {} has asked for the last paste's text; this one goes on", window);
    } else {
        log->info("paste: {} did not ask for the last paste's text within {} of its keystroke; this one goes "
                  "on",
                  window, base::short_form(base::durations().copy_offer));
    }
}

} // namespace

base::Result<FocusKind>
paste(const platform::Desktop& desktop, std::string_view text, platform::WindowHandle target) {
    if (base::is_blank(text)) {
        return FocusKind::Text;
    }
    const auto& limits = base::durations();
    auto log = base::log::logger(LOG_TARGET);
    wait_for_the_last_target(desktop);
    std::unique_lock lock(saved_mutex);
    saved.last_target.reset();

    auto current = desktop.clipboard->contents(CLIPBOARD_KEPT);
    // What the read could not keep, said once the paste is under way: the user loses it.
    std::optional<base::Error> unread;
    std::vector<std::string> over_limit;
    std::vector<std::string> not_in_time;
    if (!current) {
        unread = current.error();
    } else {
        over_limit = current->over_limit;
        not_in_time = current->not_in_time;
    }
    bool from_owed = false;
    std::optional<ClipboardContents> previous =
        previous_contents(saved.clipboard, std::move(current), from_owed);

    if (auto put = desktop.clipboard->offer_text(text, false); !put) {
        return base::fail(std::move(put.error()).context("putting the dictation on the clipboard"));
    }
    const std::uint64_t sequence = PASTE_SEQUENCE.fetch_add(1) + 1;
    log->info("paste: {} chars on the clipboard (previous contents: {}), target {}", char_count(text),
              describe(previous, from_owed, unread.has_value() && !from_owed),
              platform::describe_window(*desktop.windows, target));
    if (!from_owed) {
        if (unread) {
            log->warn("paste: could not read the clipboard: {:#}; what it held cannot be restored", *unread);
        }
        if (!over_limit.empty()) {
            log->info("paste: the clipboard's forms come to more than {} MiB; {} will not be restored",
                      CLIPBOARD_KEPT / (1024 * 1024), fmt::join(over_limit, ", "));
        }
        if (!not_in_time.empty()) {
            log->warn("paste: the clipboard's owner did not hand over {} in time; the rest will be restored",
                      fmt::join(not_in_time, ", "));
        }
    }
    saved.clipboard = Owed{std::move(previous), std::string(text)};
    saved.owner = sequence;
    if (saved.primary.contents) {
        // The offer gave up the primary selection that an earlier paste put its text on: what the
        // selection still owes the user goes back where it is now empty.
        saved.primary.placed.reset();
    }

    platform::bring_to_front(*desktop.windows, target);
    std::this_thread::sleep_for(limits.paste_pause);
    const platform::WindowHandle front = desktop.windows->foreground_window();
    if (target != 0 && front != target) {
        log->warn("paste: after the focus hop the front window is {}, not the target",
                  platform::describe_window(*desktop.windows, front));
    }
    const platform::FocusedElement focus = desktop.focus->focused_element();
    FocusKind kind = focus.kind;
    const platform::WindowInfo front_info =
        front != 0 ? desktop.windows->window_info(front) : platform::WindowInfo{};
    std::optional<PasteKeystroke> key = paste_key_for(focus, front_info);
    // The window whose application is to ask for the text: the one the keystroke reaches.
    const platform::WindowHandle asker = front != 0 ? front : target;
    Clock::time_point sent_at;
    if (!key) {
        // The text stays on the clipboard for the copy offer; the earlier text comes back as usual.
        log->info("paste: the keyboard is in {}, a terminal that no keystroke pastes into; none is sent",
                  platform::focus_kind_name(kind));
    } else {
        if (key->place.empty()) {
            log->info("paste: the keyboard is in {}, sending the keystroke", platform::focus_kind_name(kind));
        } else {
            log->info("paste: the keyboard is in {} in {}, sending {}", platform::focus_kind_name(kind),
                      key->place, platform::paste_key_name(key->key));
        }
        // A key that pastes the primary selection: it holds the text too until the restore.
        if (key->primary && desktop.clipboard->has_primary()) {
            bool primary_from_owed = false;
            base::Result<ClipboardContents> current_primary = base::fail("no text");
            if (auto read = desktop.clipboard->primary_text(); read) {
                current_primary = ClipboardContents{std::move(*read), {}, {}, {}};
            }
            // A selection that held nothing of the user's is owed nothing: given up at the restore.
            auto previous_primary =
                previous_contents(saved.primary, std::move(current_primary), primary_from_owed)
                    .value_or(ClipboardContents{});
            if (auto put = desktop.clipboard->offer_text(text, true); !put) {
                // The key would paste what the selection holds now. The text stays on the clipboard for
                // the copy offer, and what the clipboard held comes back as usual.
                log->warn(
                    "paste: could not put the dictation on the primary selection: {:#}; no keystroke is "
                    "sent",
                    put.error());
                key.reset();
                if (kind == FocusKind::Text) {
                    kind = FocusKind::Unknown; // nothing was pasted: the bar offers the copy
                }
            } else {
                saved.primary = Owed{std::move(previous_primary), std::string(text)};
            }
        }
    }
    if (key) {
        sent_at = Clock::now();
        if (desktop.keystroke->send_paste(key->key) != platform::paste_inputs(key->key)) {
            // The dictation stays on the clipboard and the earlier text stays owed, with no restore.
            return base::failf("SendInput could not synthesize {}", platform::paste_key_name(key->key));
        }
        log->info("paste: keystroke sent");
        if (asker != 0) {
            saved.last_target = AwaitedUntil{{asker, sent_at}, sent_at + limits.copy_offer};
        }
        // Where accessibility cannot tell, the target tells by asking for the text; a focus nobody could
        // name is given longer, since a slow application asks late.
        const auto request = kind == FocusKind::Unknown ? limits.unknown_focus_request : limits.paste_request;
        if (kind != FocusKind::Text && asker != 0 && desktop.clipboard->asked_by(asker, sent_at, request)) {
            log->info("paste: {} asked for the text after the keystroke",
                      platform::describe_window(*desktop.windows, asker));
            kind = FocusKind::Text;
        }
    }
    const bool owed = saved.clipboard.contents.has_value() || saved.primary.contents.has_value();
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
        const auto waited = Clock::now() - awaited.since;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.copy_offer - waited);
        (void)clipboard->asked_by(awaited.window, awaited.since,
                                  std::max(left, std::chrono::milliseconds(0)));
    }
    auto log = base::log::logger(LOG_TARGET);
    std::lock_guard lock(saved_mutex);
    std::optional<ClipboardContents> owed = std::exchange(saved.clipboard.contents, std::nullopt);
    std::optional<ClipboardContents> owed_primary = std::exchange(saved.primary.contents, std::nullopt);
    if ((!owed && !owed_primary) || saved.owner != sequence) {
        saved.clipboard.contents = std::move(owed);
        saved.primary.contents = std::move(owed_primary);
        log->info("paste: clipboard written since, leaving it alone");
        return;
    }
    // The user or another program may have copied something since; that newer text is kept. A selection
    // a later paste left empty is as that paste left it while it stays empty.
    const auto as_left = [](const std::optional<std::string>& placed, const base::Result<std::string>& now) {
        return placed ? now && *now == *placed : !now;
    };
    const auto put_back = [&](bool left, auto write, std::string_view what, std::string_view previous) {
        if (!left) {
            log->info("paste: {} written since, leaving it alone", what);
        } else if (auto put = write(); put) {
            log->info("paste: {}", previous);
        } else {
            log->warn("paste: could not restore the {}: {:#}", what, put.error());
        }
    };
    if (owed) {
        put_back(
            as_left(saved.clipboard.placed, clipboard->text()),
            [&] { return clipboard->set_contents(*owed); }, "clipboard",
            "previous clipboard contents restored");
    }
    if (owed_primary && owed_primary->text) {
        put_back(
            as_left(saved.primary.placed, clipboard->primary_text()),
            [&] { return clipboard->set_primary_text(*owed_primary->text); }, "primary selection",
            "previous primary selection restored");
    } else if (owed_primary && saved.primary.placed) {
        put_back(
            as_left(saved.primary.placed, clipboard->primary_text()),
            [&] { return clipboard->give_up_primary(); }, "primary selection",
            "primary selection given up, as it held nothing before the paste");
    }
}

base::Result<void>
copy(platform::Clipboard& clipboard, std::string_view text, platform::ClipboardHistory history) {
    std::lock_guard lock(saved_mutex);
    saved.clipboard.contents.reset();
    saved.primary.contents.reset();
    saved.last_target.reset(); // the clipboard no longer holds that paste's text
    if (auto put = clipboard.put_text(text, history); !put) {
        return base::fail(std::move(put.error()).context("copying the dictation"));
    }
    return {};
}

} // namespace paste
