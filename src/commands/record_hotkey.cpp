#include "commands/record_hotkey.hpp"

#include "base/durations.hpp"
#include "hotkey/capture.hpp"
#include "shell/app.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace commands {

namespace {

struct Chord {
    std::uint32_t vk = 0;
    std::uint8_t mask = 0;
};

// The sending half of one capture's channel. Closing it when the callback that owns it is dropped
// unsent (a cancelled or replaced capture) ends the command's wait as cancelled.
class ChordSender {
  public:
    explicit ChordSender(base::OneShot<Chord> channel) : channel_(std::move(channel)) {}
    ChordSender(const ChordSender&) = delete;
    ChordSender& operator=(const ChordSender&) = delete;
    ~ChordSender() {
        if (!sent_) {
            channel_.close();
        }
    }
    void send(Chord chord) {
        sent_ = true;
        channel_.send(chord);
    }

  private:
    base::OneShot<Chord> channel_;
    bool sent_ = false;
};

struct ChordSlot {
    std::mutex mutex;
    std::unique_ptr<ChordSender> sender;
};

// The capture callback: only the first call sends.
void send_captured_chord(ChordSlot& slot, std::uint32_t vk, std::uint8_t mask) {
    std::unique_ptr<ChordSender> sender;
    {
        std::lock_guard lock(slot.mutex);
        sender = std::move(slot.sender);
    }
    if (sender) {
        sender->send(Chord{vk, mask});
    }
}

// Makes the shortcut in the settings live again (a rejected or unchecked chord may be live).
void rearm_stored(dictation::AppState& state) {
    state.settings.with([](dictation::Settings& settings) { hotkey::arm_shortcut(settings.hotkey); });
}

} // namespace

std::string unsupported_chord_text() {
    return fmt::format(
        "On {} the shortcut can be Ctrl plus a key \u2014 like Ctrl + F9 \u2014 or a single Shift, "
        "Ctrl, or Alt on its own. Try one of those.",
        ORVANE_OS_NAME);
}

bool is_supported_chord(std::string_view code, std::uint32_t mask) {
    const std::uint32_t own = hotkey::modifier_bit(code);
    return (mask == 2 && own == 0) || (mask == 0 && (own == 1 || own == 2 || own == 4));
}

base::Task<base::Result<std::optional<hotkey::HotkeyView>>> record_hotkey(dictation::Engine& engine,
                                                                          PushHotkey push) {
    auto& state = engine.state;

    base::OneShot<Chord> channel(co_await base::asio::this_coro::executor);
    auto slot = std::make_shared<ChordSlot>();
    slot->sender = std::make_unique<ChordSender>(channel);
    // The slot belongs to the callback alone, so dropping the callback closes the channel.
    const hotkey::CaptureId capture =
        hotkey::begin_capture([slot = std::move(slot)](std::uint32_t vk, std::uint8_t mask) {
            send_captured_chord(*slot, vk, mask);
        });

    const std::optional<std::optional<Chord>> received =
        co_await base::with_timeout(channel.receive(), base::durations().hotkey_capture);
    if (!received || !*received) {
        // Only this command's own capture is ended: a newer one keeps running.
        hotkey::cancel_capture(capture);
        // A chord may have come in just as the time ran out; it was never checked.
        rearm_stored(state);
        co_return std::nullopt;
    }
    const Chord chord = **received;

    const hotkey::KeyRow* row = hotkey::find_vk(chord.vk);
    if (row == nullptr) {
        rearm_stored(state);
        co_return base::fail(std::string(UNKNOWN_KEY_TEXT));
    }
    if (!is_supported_chord(row->code, chord.mask)) {
        rearm_stored(state);
        co_return base::fail(unsupported_chord_text());
    }

    const dictation::Hotkey stored = state.settings.with([&](dictation::Settings& settings) {
        settings.hotkey.id = std::string(row->code);
        settings.hotkey.modifiers = hotkey::modifier_names(chord.mask);
        // Already live since the capture ended; armed again under the lock so that a concurrent re-arm of
        // the older shortcut cannot outlast this store.
        hotkey::arm_shortcut(settings.hotkey);
        return settings.hotkey;
    });
    dictation::save_settings(state);
    hotkey::HotkeyView view = hotkey::hotkey_view(stored);
    if (push) {
        push(stored.id, stored.modifiers);
    }
    co_return view;
}

} // namespace commands
