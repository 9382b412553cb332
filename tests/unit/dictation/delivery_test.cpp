#include "dictation/delivery.hpp"
#include "dictation/lifecycle.hpp"
#include "dictation/paste_turn.hpp"
#include "unit/dictation/engine_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace {

using ::testing::ElementsAre;

// Runs `fn` once, on the thread that logs a line ending in `tail` under the dictation target, before
// that thread goes on: a way to put something between two steps of the code under test. `fn` may log.
class OnLine final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  public:
    OnLine(std::string tail, std::function<void()> fn) : tail_(std::move(tail)), fn_(std::move(fn)) {}

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string_view text(msg.payload.data(), msg.payload.size());
        if (text.size() < tail_.size() || text.substr(text.size() - tail_.size()) != tail_) {
            return;
        }
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            fn = std::exchange(fn_, nullptr);
        }
        if (fn) {
            fn();
        }
    }
    void flush_() override {}

  private:
    const std::string tail_;
    std::mutex mutex_;
    std::function<void()> fn_;
};

TEST(Delivery, ANewerDictationKeepsItsBarFromAnOlderOnesCopyOffer) {
    test::EngineFixture f;
    f.desktop.focus->set_kind(platform::FocusKind::None); // pasted, but not into a text field: a copy offer
    auto [own_turn, receiver] = dictation::make_paste_turn(f.app->runtime().executor());
    dictation::FinishInputs in;
    in.own_turn = std::move(own_turn);
    in.engine = &f.engine();
    in.bar_owner = ++f.state->generation;
    in.dictation.target = 0x51;

    // Just as the older dictation decides to offer its copy, a newer finish takes the bar.
    auto logger = base::log::logger(dictation::LOG_TARGET);
    auto hook = std::make_shared<OnLine>("offering a copy", [&] { dictation::finish(f.engine(), true); });
    logger->sinks().push_back(hook);
    test::run_to_end(*f.app, dictation::deliver(std::move(in), {std::nullopt, "words", "words", "en"}, {}));
    logger->sinks().pop_back();
    f.app->pump();

    EXPECT_THAT(f.statuses(), ElementsAre("idle")); // the newer finish's, and nothing after it
    EXPECT_EQ(f.state->last_text.get(), std::nullopt);
}

} // namespace
