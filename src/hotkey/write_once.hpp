#pragma once

#include <atomic>
#include <utility>

namespace hotkey {

// A slot that takes its value once and keeps it for the life of the process. Reading is one atomic
// load, so the keyboard hook can read it on every key event without a lock.
template <class T> class WriteOnce {
  public:
    WriteOnce() = default;
    WriteOnce(const WriteOnce&) = delete;
    WriteOnce& operator=(const WriteOnce&) = delete;

    // Stores the value unless the slot is already set; false (and the value dropped) when it was.
    bool set(T value) {
        const T* fresh = new T(std::move(value));
        const T* expected = nullptr;
        if (value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
            return true;
        }
        delete fresh;
        return false;
    }

    // The stored value, or null while the slot is empty.
    const T* get() const { return value_.load(std::memory_order_acquire); }

  private:
    // Never freed: the slot lives as long as the process.
    std::atomic<const T*> value_{nullptr};
};

} // namespace hotkey
