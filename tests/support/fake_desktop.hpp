#pragma once

#include "platform/clipboard.hpp"
#include "platform/focus_kind.hpp"
#include "platform/foreground.hpp"
#include "platform/keystroke.hpp"
#include "platform/services.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Fakes of the desktop a paste works on. All are thread-safe: a paste runs on the blocking pool and its
// restore on a thread of its own.
namespace test {

// The clipboard as a value: text, or nothing (empty, or an image), and the other forms a program may
// have put there with it.
class FakeClipboard final : public platform::Clipboard {
  public:
    explicit FakeClipboard(std::optional<std::string> text = std::nullopt) : text_(std::move(text)) {}

    base::Result<std::string> text() override;
    base::Result<void> set_text(std::string_view text) override;
    bool has_primary() override { return true; }
    base::Result<std::string> primary_text() override;
    base::Result<void> set_primary_text(std::string_view text) override;
    base::Result<void> give_up_primary() override;
    base::Result<void> offer_text(std::string_view text, bool primary) override;
    bool asked_by(platform::WindowHandle window,
                  Clock::time_point since,
                  std::chrono::milliseconds limit) override;
    base::Result<platform::ClipboardContents> contents(std::size_t limit) override;
    base::Result<void> set_contents(const platform::ClipboardContents& contents) override;
    base::Result<void> put_text(std::string_view text, platform::ClipboardHistory history) override;

    // What the user or another program does; not counted among the writes.
    void put(std::optional<std::string> text);
    void put_primary(std::optional<std::string> text);
    // Other forms beside the text (an image, copied files), as another program offers them.
    void put_formats(std::vector<platform::ClipboardContents::Format> formats);
    std::optional<std::string> contents() const;
    std::vector<platform::ClipboardContents::Format> formats() const;
    std::optional<std::string> primary_contents() const;
    // The texts written through set_text, put_text, offer_text and set_contents, in order.
    std::vector<std::string> writes() const;
    // What clipboard history was told of each write, in the same order.
    std::vector<platform::ClipboardHistory> histories() const;
    // The texts written to the primary selection, in order; "<given up>" where it was given up.
    std::vector<std::string> primary_writes() const;
    std::size_t reads() const;
    // The windows whose application asks for an offered text (a target that pastes it).
    void askers(std::vector<platform::WindowHandle> windows);
    // A window whose application asks `delay` after the time asked about; asked_by waits for it.
    void asks_after(platform::WindowHandle window, std::chrono::milliseconds delay);
    // The windows asked about, in order.
    std::vector<platform::WindowHandle> asked() const;
    // In order: "write TEXT" for each write, "asked 0x.." when a window's request came (asks_after).
    std::vector<std::string> events() const;

    // A non-empty message makes every write fail with it.
    void fail_writes(std::string message);
    // A non-empty message makes putting an offered text on the primary selection fail with it.
    void fail_primary_offers(std::string message);
    // Reads fail as when the clipboard cannot be opened.
    void fail_reads(bool fail);

  private:
    base::Result<void> write(std::string_view text,
                             std::vector<platform::ClipboardContents::Format> formats,
                             platform::ClipboardHistory history);

    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    std::vector<platform::ClipboardContents::Format> formats_;
    std::optional<std::string> primary_;
    std::vector<std::string> writes_;
    std::vector<platform::ClipboardHistory> histories_;
    std::vector<std::string> primary_writes_;
    std::vector<platform::WindowHandle> askers_;
    std::map<platform::WindowHandle, std::chrono::milliseconds> late_askers_;
    std::vector<platform::WindowHandle> asked_;
    std::vector<std::string> events_;
    std::size_t reads_ = 0;
    std::string write_error_;
    std::string primary_offer_error_;
    bool primary_offered_ = false; // the primary selection holds an offered text
    bool fail_reads_ = false;
};

// The desktop's windows: a front window, titles and pids, and a focus hop that may be refused.
class FakeWindows final : public platform::Foreground {
  public:
    platform::WindowHandle foreground_window() override;
    bool raise(platform::WindowHandle window) override;
    platform::WindowInfo window_info(platform::WindowHandle window) override;

    void add(platform::WindowHandle window, platform::WindowInfo info);
    void set_front(platform::WindowHandle window);
    // A refused hop returns false and leaves the front window as it was.
    void refuse_focus(bool refuse);
    // The windows asked to come forward, in order.
    std::vector<platform::WindowHandle> raised() const;
    std::size_t front_reads() const;

  private:
    mutable std::mutex mutex_;
    std::map<platform::WindowHandle, platform::WindowInfo> windows_;
    platform::WindowHandle front_ = 0;
    bool refuse_ = false;
    std::vector<platform::WindowHandle> raised_;
    std::size_t front_reads_ = 0;
};

// A keystroke injector that reports all of a keystroke's events as sent, or a settable number of them.
class FakeKeystroke final : public platform::Keystroke {
  public:
    std::size_t send_paste(platform::PasteKey key) override;

    void set_inputs_sent(std::size_t count);
    // The keystrokes sent, in order.
    std::vector<platform::PasteKey> keys() const;
    // Runs at each send, before it returns (to see what a target would paste, for one).
    void on_send(std::function<void()> fn);
    std::size_t sends() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::size_t> inputs_sent_;
    std::vector<platform::PasteKey> keys_;
    std::function<void()> on_send_;
    std::size_t sends_ = 0;
};

class FakeFocusProbe final : public platform::FocusProbe {
  public:
    platform::FocusedElement focused_element() override;

    void set_kind(platform::FocusKind kind);
    void set_terminal(bool terminal);
    std::size_t asked() const;

  private:
    mutable std::mutex mutex_;
    platform::FocusKind kind_ = platform::FocusKind::Text;
    bool terminal_ = false;
    std::size_t asked_ = 0;
};

// The four fakes together.
struct FakeDesktop {
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeKeystroke> keystroke = std::make_shared<FakeKeystroke>();
    std::shared_ptr<FakeFocusProbe> focus = std::make_shared<FakeFocusProbe>();

    platform::Desktop desktop() const { return {clipboard, windows, keystroke, focus}; }
};

} // namespace test
