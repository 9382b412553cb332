/*
 * Stands in for the painting of window frames: paint appends to a list under a lock and ignores
 * the window, and tests read back a copy in call order.
 */
#pragma once

#include "platform/window_chrome.hpp"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace test {

// Records each paint: whether light, and the border colour. Thread-safe.
class FakeWindowChrome final : public platform::WindowChrome {
  public:
    void paint(platform::WindowHandle /*window*/, bool light, std::uint32_t border) override {
        std::lock_guard lock(mutex_);
        paints_.emplace_back(light, border);
    }

    std::vector<std::pair<bool, std::uint32_t>> paints() const {
        std::lock_guard lock(mutex_);
        return paints_;
    }
    // Lets a test look only at the paints that follow.
    void clear() {
        std::lock_guard lock(mutex_);
        paints_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<bool, std::uint32_t>> paints_;
};

} // namespace test
