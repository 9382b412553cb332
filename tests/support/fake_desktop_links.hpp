#pragma once

#include "platform/desktop_links.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace test {

// Records the addresses handed to the desktop; nothing is launched. Thread-safe.
class FakeDesktopLinks final : public platform::DesktopLinks {
  public:
    void open(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

// Keeps each question until the test answers it. Thread-safe.
class FakePermissionPrompt final : public platform::PermissionPrompt {
  public:
    struct Question {
        std::string site;
        std::string permission;
    };

    void
    ask(const std::string& site, const std::string& permission, std::function<void(bool)> answer) override {
        std::lock_guard lock(mutex_);
        asked_.push_back({site, permission});
        waiting_.push_back(std::move(answer));
    }
    std::vector<Question> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    // Answers the oldest open question (on the caller's thread, which must be the main thread).
    bool answer(bool allowed) {
        std::function<void(bool)> told;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                return false;
            }
            told = std::move(waiting_.front());
            waiting_.pop_front();
        }
        told(allowed);
        return true;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Question> asked_;
    std::deque<std::function<void(bool)>> waiting_;
};

} // namespace test
