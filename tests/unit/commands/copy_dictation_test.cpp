/*
 * Presses the bar's copy command and checks that a dictation can be copied once. The text waits in
 * state->last_text; the command takes it, writes it to the clipboard and answers true, or answers
 * false when nothing waits.
 */
#include "base/log.hpp"
#include "commands/copy_dictation.hpp"
#include "dictation/copy_last.hpp"
#include "state/app_state.hpp"
#include "support/fake_desktop.hpp"
#include "support/fake_services.hpp"
#include "support/headless_app.hpp"
#include "support/test_engine.hpp"

#include <gtest/gtest.h>

namespace {

const std::string DICTATION = "orvane_desktop_lib::dictation";
const std::string COPIED = "copied the last dictation to the clipboard from the bar";

class CopyDictationTest : public ::testing::Test {
  protected:
    CopyDictationTest() { app.manage(state); }

    base::Result<bool> press_copy() {
        return base::block_on(app.runtime(), commands::copy_dictation(engine));
    }

    // Order matters, as members are built from top to bottom: app is made from services, and
    // engine from app and state.
    base::log::Capture logs;
    test::FakeServices services;
    test::FakeDesktop& fakes = services.desktop;
    test::HeadlessApp app{services.services()};
    std::shared_ptr<dictation::AppState> state = std::make_shared<dictation::AppState>();
    dictation::Engine engine = test::make_engine(app, *state);
};

TEST_F(CopyDictationTest, CopiesTheTextOnOfferOnceThenAnswersFalse) {
    state->last_text.set("The last dictation.");

    auto first = press_copy();
    ASSERT_TRUE(first) << first.error().chain();
    EXPECT_TRUE(*first);
    EXPECT_EQ(fakes.clipboard->contents(), "The last dictation.");
    EXPECT_EQ(logs.messages(DICTATION), std::vector<std::string>{COPIED});

    auto second = press_copy();
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    // Still one write: the second press left the clipboard alone instead of copying an empty text.
    EXPECT_EQ(fakes.clipboard->writes().size(), 1u);
}

// The text is taken before the clipboard is written, so a failure uses it up as well, and no
// success line is logged.
TEST_F(CopyDictationTest, AFailedCopyRejectsWithTheWholeChainAndTheOfferIsGone) {
    state->last_text.set("The last dictation.");
    fakes.clipboard->fail_writes("the clipboard is locked");

    auto copied = press_copy();

    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message(), "copying the dictation: the clipboard is locked");
    EXPECT_FALSE(state->last_text.get().has_value());
    EXPECT_TRUE(logs.messages(DICTATION).empty());
}

// Calls the function beneath the command directly: an empty offer is an answer, not an error.
TEST_F(CopyDictationTest, CopyLastAnswersFalseWithNothingOnOffer) {
    auto copied = dictation::copy_last(engine);
    ASSERT_TRUE(copied);
    EXPECT_FALSE(*copied);
    EXPECT_TRUE(fakes.clipboard->writes().empty());
}

} // namespace
