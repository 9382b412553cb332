/*
 * Stands in for the clipboard, the windows, the paste keystroke and the focus probe with plain
 * values under a mutex per fake. Code under test calls the platform methods, while the test
 * scripts outcomes and afterwards reads back what was recorded, as copies. The clipboard is the
 * largest part: its text writes meet in write(), which fills the text, history and event records
 * together, and the primary selection is kept apart with a record of its own. Nothing that sleeps
 * or runs a test's hook does so with a mutex held, so other threads can go on using the fakes
 * meanwhile.
 */
#include "support/fake_desktop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace test {

base::Result<std::string> FakeClipboard::text() {
    std::lock_guard lock(mutex_);
    // Counted before the failure checks, so a busy or empty clipboard still counts as read.
    ++reads_;
    if (fail_reads_) {
        return base::fail("the clipboard is busy");
    }
    if (!text_) {
        return base::fail("the clipboard holds no text");
    }
    return *text_;
}

base::Result<void> FakeClipboard::write(std::string_view text,
                                        std::vector<platform::ClipboardContents::Format> formats,
                                        platform::ClipboardHistory history) {
    std::lock_guard lock(mutex_);
    // A failing write returns before anything changes: the old text and forms stay, and no record
    // grows.
    if (!write_error_.empty()) {
        return base::fail(write_error_);
    }
    text_ = std::string(text);
    // Forms are replaced together with the text, so writing plain text through set_text() drops an
    // image that was there before.
    formats_ = std::move(formats);
    writes_.emplace_back(text);
    histories_.push_back(history);
    events_.push_back("write " + std::string(text));
    return {};
}

base::Result<void> FakeClipboard::set_text(std::string_view text) {
    return write(text, {}, platform::ClipboardHistory::Kept);
}

base::Result<void> FakeClipboard::put_text(std::string_view text, platform::ClipboardHistory history) {
    return write(text, {}, history);
}

base::Result<platform::ClipboardContents> FakeClipboard::contents(std::size_t limit) {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (fail_reads_) {
        return base::fail("the clipboard is busy");
    }
    platform::ClipboardContents out;
    // Unlike text(), a clipboard without text is no error here: the result just carries no text,
    // and the other forms are still collected.
    out.text = text_;
    for (const auto& format : formats_) {
        out.keep(format, limit);
    }
    return out;
}

base::Result<void> FakeClipboard::set_contents(const platform::ClipboardContents& contents) {
    if (!contents.text) {
        // Forms without text: nothing of it reads as text afterwards.
        auto put = write("", contents.formats, platform::ClipboardHistory::Kept);
        // Taken only after write() has returned, because write() locks the same mutex and a
        // std::mutex must not be locked twice by one thread. The write shows up in writes() as an
        // empty string.
        std::lock_guard lock(mutex_);
        text_.reset();
        return put;
    }
    return write(*contents.text, contents.formats, platform::ClipboardHistory::Kept);
}

base::Result<std::string> FakeClipboard::primary_text() {
    std::lock_guard lock(mutex_);
    if (fail_reads_) {
        return base::fail("the clipboard is busy");
    }
    if (!primary_) {
        return base::fail("the primary selection holds no text");
    }
    return *primary_;
}

base::Result<void> FakeClipboard::set_primary_text(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!write_error_.empty()) {
        return base::fail(write_error_);
    }
    primary_ = std::string(text);
    primary_writes_.emplace_back(text);
    // This text is a plain one, not an offer, so a later offer_text() for the clipboard alone
    // leaves it standing.
    primary_offered_ = false;
    return {};
}

base::Result<void> FakeClipboard::give_up_primary() {
    std::lock_guard lock(mutex_);
    primary_.reset();
    primary_offered_ = false;
    primary_writes_.emplace_back("<given up>");
    return {};
}

base::Result<void> FakeClipboard::offer_text(std::string_view text, bool primary) {
    // The clipboard is written first, under its own lock. If the primary selection then fails, the
    // call reports an error although the clipboard already holds the text and the write is
    // recorded.
    if (auto put = write(text, {}, platform::ClipboardHistory::Secret); !put) {
        return put;
    }
    std::lock_guard lock(mutex_);
    if (!primary) {
        // As the real owner does: a primary selection it still serves is given up.
        if (primary_offered_) {
            primary_.reset();
            primary_offered_ = false;
        }
        return {};
    }
    if (!primary_offer_error_.empty()) {
        return base::fail(primary_offer_error_);
    }
    primary_ = std::string(text);
    primary_writes_.emplace_back(text);
    primary_offered_ = true;
    return {};
}

// A window listed through askers() is answered at once and leaves no event. One set by
// asks_after() is waited for, and any other window uses up the whole limit before the answer is
// false.
bool FakeClipboard::asked_by(platform::WindowHandle window,
                             Clock::time_point since,
                             std::chrono::milliseconds limit) {
    std::optional<Clock::time_point> asks_at;
    {
        std::lock_guard lock(mutex_);
        asked_.push_back(window);
        if (std::find(askers_.begin(), askers_.end(), window) != askers_.end()) {
            return true;
        }
        if (auto late = late_askers_.find(window); late != late_askers_.end()) {
            asks_at = since + late->second;
        }
    }
    // The limit runs from this call, but the request's time runs from `since`. With a delay of 50
    // ms and a call 30 ms after `since`, a limit of 10 ms ends at 40 and gives false, while a
    // limit of 30 ms ends at 60, so the call wakes at 50 and gives true.
    const auto until = Clock::now() + limit;
    if (!asks_at || *asks_at > until) {
        std::this_thread::sleep_until(until);
        return false;
    }
    // A time already past returns at once. The event is added only after the sleep, so writes made
    // by other threads meanwhile stand before it in events().
    std::this_thread::sleep_until(*asks_at);
    std::lock_guard lock(mutex_);
    events_.push_back(fmt::format("asked {:#x}", window));
    return true;
}

void FakeClipboard::askers(std::vector<platform::WindowHandle> windows) {
    std::lock_guard lock(mutex_);
    askers_ = std::move(windows);
}

void FakeClipboard::asks_after(platform::WindowHandle window, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    late_askers_[window] = delay;
}

std::vector<platform::WindowHandle> FakeClipboard::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

std::vector<std::string> FakeClipboard::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void FakeClipboard::put_formats(std::vector<platform::ClipboardContents::Format> formats) {
    std::lock_guard lock(mutex_);
    formats_ = std::move(formats);
}

std::vector<platform::ClipboardContents::Format> FakeClipboard::formats() const {
    std::lock_guard lock(mutex_);
    return formats_;
}

std::vector<platform::ClipboardHistory> FakeClipboard::histories() const {
    std::lock_guard lock(mutex_);
    return histories_;
}

void FakeClipboard::put_primary(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    primary_ = std::move(text);
    // The selection now belongs to someone else, so a later offer_text() for the clipboard alone
    // must not clear it.
    primary_offered_ = false;
}

std::optional<std::string> FakeClipboard::primary_contents() const {
    std::lock_guard lock(mutex_);
    return primary_;
}

std::vector<std::string> FakeClipboard::primary_writes() const {
    std::lock_guard lock(mutex_);
    return primary_writes_;
}

void FakeClipboard::put(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    // New text takes the other forms away, so a test that wants both calls put() first and
    // put_formats() after it.
    formats_.clear();
}

// For the test's own look: it is not counted in reads() and still answers while reads are made to
// fail.
std::optional<std::string> FakeClipboard::contents() const {
    std::lock_guard lock(mutex_);
    return text_;
}

std::vector<std::string> FakeClipboard::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::size_t FakeClipboard::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

void FakeClipboard::fail_writes(std::string message) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(message);
}

void FakeClipboard::fail_primary_offers(std::string message) {
    std::lock_guard lock(mutex_);
    primary_offer_error_ = std::move(message);
}

void FakeClipboard::fail_reads(bool fail) {
    std::lock_guard lock(mutex_);
    fail_reads_ = fail;
}

platform::WindowHandle FakeWindows::foreground_window() {
    std::lock_guard lock(mutex_);
    ++front_reads_;
    return front_;
}

bool FakeWindows::raise(platform::WindowHandle window) {
    std::lock_guard lock(mutex_);
    // Recorded before the refusal, so raised() also lists the hops that were turned down.
    raised_.push_back(window);
    if (refuse_) {
        return false;
    }
    front_ = window;
    return true;
}

platform::WindowInfo FakeWindows::window_info(platform::WindowHandle window) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    // A window that was never added gets a default-made info, not an error.
    return it == windows_.end() ? platform::WindowInfo{} : it->second;
}

void FakeWindows::add(platform::WindowHandle window, platform::WindowInfo info) {
    std::lock_guard lock(mutex_);
    windows_[window] = std::move(info);
}

void FakeWindows::set_front(platform::WindowHandle window) {
    std::lock_guard lock(mutex_);
    front_ = window;
}

void FakeWindows::refuse_focus(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
}

std::vector<platform::WindowHandle> FakeWindows::raised() const {
    std::lock_guard lock(mutex_);
    return raised_;
}

std::size_t FakeWindows::front_reads() const {
    std::lock_guard lock(mutex_);
    return front_reads_;
}

std::size_t FakeKeystroke::send_paste(platform::PasteKey key) {
    std::function<void()> hook;
    std::size_t sent = 0;
    {
        std::lock_guard lock(mutex_);
        ++sends_;
        keys_.push_back(key);
        // The hook is copied out and run after the lock is released, so it may call this fake's
        // own methods, such as keys() or on_send(), without deadlocking. This send is already in
        // keys() by then.
        hook = on_send_;
        // Settled before the hook runs, so a count set inside the hook applies from the next send.
        // A count of 0 is a set value and is returned as 0; only when none was set does the full
        // number for the key apply.
        sent = inputs_sent_.value_or(platform::paste_inputs(key));
    }
    if (hook) {
        hook();
    }
    return sent;
}

void FakeKeystroke::set_inputs_sent(std::size_t count) {
    std::lock_guard lock(mutex_);
    inputs_sent_ = count;
}

void FakeKeystroke::on_send(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    on_send_ = std::move(fn);
}

std::vector<platform::PasteKey> FakeKeystroke::keys() const {
    std::lock_guard lock(mutex_);
    return keys_;
}

std::size_t FakeKeystroke::sends() const {
    std::lock_guard lock(mutex_);
    return sends_;
}

platform::FocusedElement FakeFocusProbe::focused_element() {
    std::lock_guard lock(mutex_);
    ++asked_;
    // Both values are read under one lock, but set_kind() and set_terminal() lock separately, so a
    // probe between the two calls sees the new value of one with the old value of the other.
    return {kind_, terminal_};
}

void FakeFocusProbe::set_terminal(bool terminal) {
    std::lock_guard lock(mutex_);
    terminal_ = terminal;
}

void FakeFocusProbe::set_kind(platform::FocusKind kind) {
    std::lock_guard lock(mutex_);
    kind_ = kind;
}

std::size_t FakeFocusProbe::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

} // namespace test
