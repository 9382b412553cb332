#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// A channel between two of our own threads (a capture's owner and its audio thread, a warm microphone
// and the thread that opens it). Each end is owned by one side; dropping an end is a signal the other
// side sees: a receiver learns that the sender has gone, a sender that nobody listens any more. Values
// still queued when the receiver goes are dropped with it.
namespace audio {

namespace detail {

template <class T> struct ChannelState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    bool sender_alive = true;
    bool receiver_alive = true;
};

} // namespace detail

template <class T> class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { close(); }

    // False when the receiver has gone; the value is then dropped.
    bool send(T value) {
        if (!state_) {
            return false;
        }
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) {
                return false;
            }
            state_->queue.push_back(std::move(value));
        }
        state_->changed.notify_all();
        return true;
    }

  private:
    void close() {
        if (!state_) {
            return;
        }
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_alive = false;
        }
        state_->changed.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// What a bounded wait brought: a value, or nothing with the reason.
template <class T> struct Delivery {
    std::optional<T> value;
    bool timed_out = false; // else the sender went without sending
};

template <class T> class Receiver {
  public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Waits without a limit; nothing once the sender has gone and nothing is queued.
    std::optional<T> receive() {
        if (!state_) {
            return std::nullopt;
        }
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [this] { return !state_->queue.empty() || !state_->sender_alive; });
        return pop();
    }

    template <class Rep, class Period> Delivery<T> receive_for(std::chrono::duration<Rep, Period> limit) {
        if (!state_) {
            return {};
        }
        std::unique_lock lock(state_->mutex);
        bool ready = state_->changed.wait_for(
            lock, limit, [this] { return !state_->queue.empty() || !state_->sender_alive; });
        if (!ready) {
            return Delivery<T>{std::nullopt, true};
        }
        return Delivery<T>{pop(), false};
    }

  private:
    // Under the lock.
    std::optional<T> pop() {
        if (state_->queue.empty()) {
            return std::nullopt;
        }
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    void close() {
        if (!state_) {
            return;
        }
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
        // `dropped` goes here, outside the lock: a dropped capture stops its microphone.
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T> std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

// The content of a channel whose message is only its arrival.
struct Signal {};

} // namespace audio
