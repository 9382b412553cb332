#include "support/fake_desktop.hpp"

#include <algorithm>

namespace test {

base::Result<std::string> FakeClipboard::text() {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (fail_reads_) {
        return base::fail("the clipboard is busy");
    }
    if (!text_) {
        return base::fail("the clipboard holds no text");
    }
    return *text_;
}

base::Result<void> FakeClipboard::set_text(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!write_error_.empty()) {
        return base::fail(write_error_);
    }
    text_ = std::string(text);
    writes_.emplace_back(text);
    return {};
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
    return {};
}

base::Result<void> FakeClipboard::offer_text(std::string_view text, bool primary) {
    if (auto put = set_text(text); !put) {
        return put;
    }
    return primary ? set_primary_text(text) : base::Result<void>{};
}

bool FakeClipboard::asked_by(platform::WindowHandle window, Clock::time_point, std::chrono::milliseconds) {
    std::lock_guard lock(mutex_);
    asked_.push_back(window);
    return std::find(askers_.begin(), askers_.end(), window) != askers_.end();
}

void FakeClipboard::askers(std::vector<platform::WindowHandle> windows) {
    std::lock_guard lock(mutex_);
    askers_ = std::move(windows);
}

std::vector<platform::WindowHandle> FakeClipboard::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

void FakeClipboard::put_primary(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    primary_ = std::move(text);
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
}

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
        hook = on_send_;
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
