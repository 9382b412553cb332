#pragma once

#include "base/runtime.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

namespace dictation {

class PasteTurnSender;

// The receiving end of a delivered dictation's paste turn. It waits in AppState.paste_turn until the
// next delivered dictation takes it and waits on it before pasting, so pastes keep the order in which
// their dictations finished.
class PasteTurnReceiver {
  public:
    // True when the turn was released within the limit; false when the time ran out first.
    base::Task<bool> wait(std::chrono::steady_clock::duration limit) const;

    // How often the sending end was released (tests check that every way out releases it once).
    int releases() const { return state_->releases.load(); }

    struct State {
        explicit State(base::asio::any_io_executor executor) : done(executor) {}
        base::OneShot<bool> done;
        std::atomic<int> releases{0};
    };

  private:
    friend std::pair<PasteTurnSender, std::shared_ptr<PasteTurnReceiver>>
    make_paste_turn(base::asio::any_io_executor executor);
    explicit PasteTurnReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The sending end, owned by the dictation's finish task. Releasing it (or dropping it) completes the
// receiver; a second release does nothing.
class PasteTurnSender {
  public:
    PasteTurnSender() = default;
    PasteTurnSender(PasteTurnSender&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    PasteTurnSender& operator=(PasteTurnSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::exchange(other.state_, nullptr);
        }
        return *this;
    }
    ~PasteTurnSender() { release(); }

    void release();

  private:
    friend std::pair<PasteTurnSender, std::shared_ptr<PasteTurnReceiver>>
    make_paste_turn(base::asio::any_io_executor executor);
    explicit PasteTurnSender(std::shared_ptr<PasteTurnReceiver::State> state) : state_(std::move(state)) {}
    std::shared_ptr<PasteTurnReceiver::State> state_;
};

std::pair<PasteTurnSender, std::shared_ptr<PasteTurnReceiver>>
make_paste_turn(base::asio::any_io_executor executor);

} // namespace dictation
