// What stands between a paste and a busy or elevated application on Windows, in our own logic: UI
// Automation and integrity levels are not in Wine, so the parts of ours around them are tested here.
#include "platform/windows/ask_within.hpp"
#include "platform/windows/integrity.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <windows.h>

namespace {

using namespace std::chrono_literals;
using platform::FocusKind;

// A question that answers when told to.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return open; });
    }
};

TEST(AskWithin, AQuickAnswerIsTakenAndAHungOneIsUnknown) {
    const auto quick = platform::windows::ask_within(5s, [] {
        return platform::FocusedElement{FocusKind::Text, false};
    });
    EXPECT_EQ(quick.kind, FocusKind::Text);

    // A hung application: the paste goes on with Unknown, and the late answer lands nowhere.
    auto gate = std::make_shared<Gate>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    const auto hung = platform::windows::ask_within(50ms, [gate, answered] {
        gate->wait();
        answered->store(true);
        return platform::FocusedElement{FocusKind::Text, false};
    });
    EXPECT_EQ(hung.kind, FocusKind::Unknown);
    EXPECT_FALSE(answered->load());
    gate->release();

    // The one still hanging holds up no later question.
    auto second = std::make_shared<Gate>();
    const auto later = platform::windows::ask_within(50ms, [second] {
        second->wait();
        return platform::FocusedElement{FocusKind::None, false};
    });
    EXPECT_EQ(later.kind, FocusKind::Unknown);
    second->release();
    EXPECT_EQ(platform::windows::ask_within(5s,
                                            [] {
                                                return platform::FocusedElement{FocusKind::None, false};
                                            })
                  .kind,
              FocusKind::None);
}

TEST(Integrity, OurOwnLevelLetsInputThroughAndAnUnknownOneDoesNotStopIt) {
    const auto ours = platform::windows::process_integrity(GetCurrentProcessId());
    ASSERT_TRUE(ours);
    EXPECT_GE(*ours, 0x1000u); // at least low
    EXPECT_TRUE(platform::windows::input_reaches(GetCurrentProcessId()));
    // A process that cannot be looked at is no reason to hold the paste back.
    EXPECT_EQ(platform::windows::process_integrity(0xFFFFFFF0u), std::nullopt);
    EXPECT_TRUE(platform::windows::input_reaches(0xFFFFFFF0u));
}

} // namespace
