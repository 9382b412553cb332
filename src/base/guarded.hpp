#pragma once

#include <mutex>
#include <utility>

namespace base {

// A value behind its own plain lock. The lock is held only for the closure given to `with`, so nothing
// can keep a reference past it; std::mutex is not recursive and has no poisoned state.
template <class T> class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    template <class F> decltype(auto) with(F&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(value_);
    }
    template <class F> decltype(auto) with(F&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(value_);
    }

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Takes the value out, leaving a default-constructed one (empty for optionals and pointers).
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }
    T replace(T value) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(value));
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace base
