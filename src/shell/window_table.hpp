#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace shell {

// A desktop layer's windows by label, for any thread. `W` has `views()`, whose views have `label()` and
// `deliver(event, payload)`.
template <class W> class WindowTable {
  public:
    std::shared_ptr<W> find(const std::string& label) const {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }

    std::vector<std::shared_ptr<W>> snapshot() const {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<W>> out;
        for (const auto& [label, window] : windows_) {
            out.push_back(window);
        }
        return out;
    }

    std::vector<std::string> labels() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [label, window] : windows_) {
            out.push_back(label);
        }
        return out;
    }

    bool contains(const std::string& label) const {
        std::lock_guard lock(mutex_);
        return windows_.count(label) != 0;
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return windows_.empty();
    }

    void add(const std::string& label, std::shared_ptr<W> window) {
        std::lock_guard lock(mutex_);
        windows_[label] = std::move(window);
    }

    // Takes the window out; none when no window has the label.
    std::shared_ptr<W> take(const std::string& label) {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) {
            return nullptr;
        }
        auto window = std::move(it->second);
        windows_.erase(it);
        return window;
    }

    std::map<std::string, std::shared_ptr<W>> take_all() {
        std::lock_guard lock(mutex_);
        return std::exchange(windows_, {});
    }

    // Hands an event to the pages of every window, or of the window or the view labelled `target`.
    void deliver(const std::string* target, const std::string& event, const std::string& payload) const {
        for (const auto& window : snapshot()) {
            const bool whole_window = target == nullptr || *target == window->label();
            for (auto* view : window->views()) {
                if (whole_window || *target == view->label()) {
                    view->deliver(event, payload);
                }
            }
        }
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<W>> windows_;
};

} // namespace shell
