#include "base/durations.hpp"
#include "base/log.hpp"
#include "paste/paste.hpp"
#include "support/eventually.hpp"
#include "support/fake_desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::FocusKind;
using spdlog::level::info;
using spdlog::level::warn;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

const std::string PASTE = "orvane_desktop_lib::paste";
const std::string FOCUS = "orvane_desktop_lib::platform::windows";
constexpr platform::WindowHandle TARGET = 0x2a;
constexpr platform::WindowHandle OTHER = 0x7;

const std::string RESTORED = "paste: previous clipboard contents restored";
const std::string LEFT_ALONE = "paste: clipboard written since, leaving it alone";

class PasteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base::Durations d;
        d.paste_pause = 5ms;
        d.clipboard_restore = 300ms;
        d.copy_offer = 1'000ms;
        base::set_durations(d);
        fakes.windows->add(TARGET, {"Notes — draft", 4242});
        fakes.windows->add(OTHER, {"Other", 7});
        fakes.windows->set_front(OTHER);
        fakes.clipboard->askers({TARGET}); // a target that pastes asks for the text
    }

    void TearDown() override {
        forget_pastes();
        base::set_durations(base::Durations{});
    }

    // Nothing may stay owed, nor any target awaited, into the next test or case.
    static void forget_pastes() {
        test::FakeClipboard scratch;
        ASSERT_TRUE(paste::copy(scratch, "", platform::ClipboardHistory::LocalOnly));
    }

    // The records of restores that have run so far.
    std::vector<std::string> restores() const {
        std::vector<std::string> out;
        for (const auto& record : logs.records()) {
            if (record.target == PASTE && (record.message == RESTORED || record.message == LEFT_ALONE ||
                                           record.message.starts_with("paste: could not restore"))) {
                out.push_back(record.message);
            }
        }
        return out;
    }

    // The restore of the pastes from now on comes much later than the test's next step, which must come
    // before it, however loaded the machine.
    static void restore_late() {
        auto d = base::durations();
        d.clipboard_restore = 1500ms;
        base::set_durations(d);
    }

    // Waits until `count` restores have run, then a little longer to see that no other one follows.
    std::vector<std::string> wait_for_restores(std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + test::EVENT_LIMIT;
        while (restores().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        // A restore that follows comes at the latest one restore delay after the last paste.
        std::this_thread::sleep_until(std::max(std::chrono::steady_clock::now(),
                                               last_paste_ + base::durations().clipboard_restore + 100ms));
        return restores();
    }

    base::Result<FocusKind> paste_text(const std::string& text, platform::WindowHandle target = TARGET) {
        auto kind = paste::paste(fakes.desktop(), text, target);
        last_paste_ = std::chrono::steady_clock::now();
        return kind;
    }

    base::log::Capture logs;
    test::FakeDesktop fakes;

  private:
    std::chrono::steady_clock::time_point last_paste_ = std::chrono::steady_clock::now();
};

TEST_F(PasteTest, BlankTextTouchesNothing) {
    fakes.clipboard->put("earlier");
    for (const std::string text : {"", " ", "\t\r\n", "\u00A0", "\u3000", " \u2003\u00A0\u3000 "}) {
        SCOPED_TRACE(text);
        auto kind = paste_text(text);
        ASSERT_TRUE(kind);
        EXPECT_EQ(*kind, FocusKind::Text);
    }
    EXPECT_EQ(fakes.clipboard->reads(), 0u);
    EXPECT_TRUE(fakes.clipboard->writes().empty());
    EXPECT_TRUE(fakes.windows->raised().empty());
    EXPECT_EQ(fakes.windows->front_reads(), 0u);
    EXPECT_EQ(fakes.focus->asked(), 0u);
    EXPECT_EQ(fakes.keystroke->sends(), 0u);
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(PasteTest, PastesThroughTheClipboardAndRestoresTheEarlierText) {
    fakes.clipboard->put("earlier text");
    fakes.focus->set_kind(FocusKind::None);
    fakes.clipboard->askers({}); // a button: nobody pastes
    std::optional<std::string> at_keystroke;
    platform::WindowHandle front_at_keystroke = 0;
    fakes.keystroke->on_send([&] {
        at_keystroke = fakes.clipboard->contents();
        front_at_keystroke = fakes.windows->foreground_window();
    });

    auto kind = paste_text("Grüße — ok");

    ASSERT_TRUE(kind) << kind.error().chain();
    EXPECT_EQ(*kind, FocusKind::None);
    EXPECT_EQ(at_keystroke, "Grüße — ok");
    EXPECT_EQ(front_at_keystroke, TARGET);
    EXPECT_THAT(fakes.windows->raised(), ElementsAre(TARGET));
    EXPECT_THAT(logs.messages(PASTE),
                ElementsAre("paste: 10 chars on the clipboard (previous contents: 12 chars of text, will be "
                            "restored), target \"Notes — draft\" (hwnd 0x2a, pid 4242)",
                            "paste: the keyboard is in None, sending the keystroke",
                            "paste: keystroke sent"));
    EXPECT_TRUE(logs.messages(FOCUS).empty());

    EXPECT_THAT(wait_for_restores(1), ElementsAre(RESTORED));
    EXPECT_EQ(fakes.clipboard->contents(), "earlier text");
    EXPECT_THAT(fakes.clipboard->writes(), ElementsAre("Grüße — ok", "earlier text"));
    // The dictation is kept by no clipboard history; the user's own text is put back as it was.
    EXPECT_THAT(fakes.clipboard->histories(),
                ElementsAre(platform::ClipboardHistory::Secret, platform::ClipboardHistory::Kept));
}

TEST_F(PasteTest, TwoPastesInQuickSuccessionRestoreTheOriginalOnce) {
    restore_late();
    fakes.clipboard->put("T");
    ASSERT_TRUE(paste_text("first dictation"));
    std::this_thread::sleep_for(80ms); // well inside the first paste's restore delay
    ASSERT_TRUE(paste_text("second"));

    EXPECT_TRUE(logs.contains(
        info, PASTE,
        "paste: 6 chars on the clipboard (previous contents: 1 chars of text, still owed back "
        "from the last paste, will be restored), target \"Notes — draft\" (hwnd 0x2a, pid 4242)"));
    // The two restore threads may wake in either order; only the owner's puts text back.
    EXPECT_THAT(wait_for_restores(2), UnorderedElementsAre(LEFT_ALONE, RESTORED));
    EXPECT_EQ(fakes.clipboard->contents(), "T");
    EXPECT_THAT(fakes.clipboard->writes(), ElementsAre("first dictation", "second", "T"));
}

// Whatever the user or another program puts on the clipboard after a paste is theirs, and stays.
TEST_F(PasteTest, TextCopiedAfterThePasteIsNotOverwritten) {
    struct Case {
        const char* name;
        std::optional<std::string> copied; // nothing: an image, or the clipboard emptied
    };
    restore_late();
    for (const Case& c : {Case{"text", "copied by the user"}, Case{"image", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        logs.clear();
        fakes.clipboard->put("T");
        ASSERT_TRUE(paste_text("dictation"));
        fakes.clipboard->put(c.copied);

        EXPECT_THAT(wait_for_restores(1), ElementsAre(LEFT_ALONE));
        EXPECT_EQ(fakes.clipboard->contents(), c.copied);
    }
}

TEST_F(PasteTest, APasteAfterTheUserCopiedRestoresWhatTheUserCopied) {
    restore_late();
    fakes.clipboard->put("T");
    ASSERT_TRUE(paste_text("first"));
    fakes.clipboard->put("U");
    ASSERT_TRUE(paste_text("second"));

    EXPECT_THAT(logs.messages(PASTE),
                ::testing::Contains(HasSubstr("(previous contents: 1 chars of text, will be restored)")));
    // The two restore threads may wake in either order; only the owner's puts text back.
    EXPECT_THAT(wait_for_restores(2), UnorderedElementsAre(LEFT_ALONE, RESTORED));
    EXPECT_EQ(fakes.clipboard->contents(), "U");
}

TEST_F(PasteTest, ACopyFromTheBarStopsThePendingRestore) {
    restore_late();
    fakes.clipboard->put("T");
    ASSERT_TRUE(paste_text("dictation"));
    ASSERT_TRUE(paste::copy(*fakes.clipboard, "copied from the bar", platform::ClipboardHistory::LocalOnly));

    EXPECT_THAT(wait_for_restores(1), ElementsAre(LEFT_ALONE));
    EXPECT_EQ(fakes.clipboard->contents(), "copied from the bar");
}

TEST_F(PasteTest, AKeystrokeShortOfFourInputsFailsAndLeavesTheTextOnTheClipboard) {
    for (const std::size_t sent : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE(sent);
        logs.clear();
        fakes.clipboard->put("T");
        fakes.keystroke->set_inputs_sent(sent);

        auto kind = paste_text("dictation");

        ASSERT_FALSE(kind);
        EXPECT_EQ(kind.error().chain(), "SendInput could not synthesize Ctrl+V");
        EXPECT_FALSE(logs.contains(info, PASTE, "paste: keystroke sent"));
        EXPECT_TRUE(wait_for_restores(0).empty()); // no restore was scheduled
        EXPECT_EQ(fakes.clipboard->contents(), "dictation");

        // The earlier text is still owed: the next paste takes it over and puts it back.
        fakes.keystroke->set_inputs_sent(4);
        ASSERT_TRUE(paste_text("again"));
        EXPECT_THAT(logs.messages(PASTE),
                    ::testing::Contains(HasSubstr("still owed back from the last paste")));
        EXPECT_THAT(wait_for_restores(1), ElementsAre(RESTORED));
        EXPECT_EQ(fakes.clipboard->contents(), "T");
    }
}

// A clipboard that could not be read is said to be lost, not to have held nothing.
TEST_F(PasteTest, NothingToRestoreWhenTheClipboardHeldNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> clipboard;
        bool unreadable;
        std::string previous;
    };
    for (const Case& c : {Case{"nothing", std::nullopt, false, "not text or empty, nothing to restore"},
                          Case{"empty text", "", false, "not text or empty, nothing to restore"},
                          Case{"unreadable", "T", true, "could not be read, nothing to restore"}}) {
        SCOPED_TRACE(c.name);
        logs.clear();
        fakes.clipboard->put(c.clipboard);
        fakes.clipboard->fail_reads(c.unreadable);

        ASSERT_TRUE(paste_text("dictation"));

        EXPECT_THAT(logs.messages(PASTE),
                    ::testing::Contains(HasSubstr("(previous contents: " + c.previous + ")")));
        EXPECT_EQ(logs.contains(warn, PASTE,
                                "paste: could not read the clipboard: the clipboard is busy; what it held "
                                "cannot be restored"),
                  c.unreadable);
        EXPECT_TRUE(wait_for_restores(0).empty());
        fakes.clipboard->fail_reads(false);
        EXPECT_EQ(fakes.clipboard->contents(), "dictation");
    }
}

TEST_F(PasteTest, AClipboardThatCannotBeWrittenStopsThePasteAtOnce) {
    fakes.clipboard->put("T");
    fakes.clipboard->fail_writes("the clipboard is locked");

    auto kind = paste_text("dictation");

    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error().message(), "putting the dictation on the clipboard");
    EXPECT_EQ(kind.error().chain(), "putting the dictation on the clipboard: the clipboard is locked");
    EXPECT_TRUE(fakes.windows->raised().empty());
    EXPECT_EQ(fakes.keystroke->sends(), 0u);
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(PasteTest, ANullTargetPastesIntoWhateverIsInFront) {
    auto kind = paste_text("dictation", 0);

    ASSERT_TRUE(kind);
    EXPECT_TRUE(logs.contains(warn, FOCUS,
                              "focus: no target was recorded, the keystroke goes to whatever is in front"));
    EXPECT_THAT(logs.messages(PASTE),
                ::testing::Contains(HasSubstr("target nothing (no foreground window)")));
    EXPECT_TRUE(fakes.windows->raised().empty());
    EXPECT_THAT(logs.messages(PASTE), ::testing::Not(::testing::Contains(HasSubstr("after the focus hop"))));
    EXPECT_EQ(fakes.keystroke->sends(), 1u);
}

TEST_F(PasteTest, ARefusedFocusHopIsLoggedAndThePasteGoesOn) {
    fakes.windows->refuse_focus(true);

    auto kind = paste_text("dictation");

    ASSERT_TRUE(kind);
    EXPECT_TRUE(logs.contains(warn, FOCUS, "focus: Windows refused to bring hwnd 0x2a forward"));
    EXPECT_TRUE(logs.contains(
        warn, PASTE,
        "paste: after the focus hop the front window is \"Other\" (hwnd 0x7, pid 7), not the target"));
    EXPECT_TRUE(logs.contains(info, PASTE, "paste: keystroke sent"));
}

TEST_F(PasteTest, AFailedRestoreIsLoggedAndNothingStaysOwed) {
    restore_late();
    fakes.clipboard->put("T");
    ASSERT_TRUE(paste_text("dictation"));
    fakes.clipboard->fail_writes("access denied");

    EXPECT_THAT(wait_for_restores(1), ElementsAre("paste: could not restore the clipboard: access denied"));
    EXPECT_TRUE(logs.contains(warn, PASTE, "paste: could not restore the clipboard: access denied"));

    // The next paste finds the dictation on the clipboard, not the dropped text.
    fakes.clipboard->fail_writes("");
    ASSERT_TRUE(paste_text("next"));
    EXPECT_THAT(logs.messages(PASTE),
                ::testing::Contains(HasSubstr("(previous contents: 9 chars of text, will be restored)")));
    EXPECT_THAT(wait_for_restores(2).back(), RESTORED);
    EXPECT_EQ(fakes.clipboard->contents(), "dictation");
}

// Where accessibility cannot name the focus, the target's own request for the text after the keystroke
// tells that it landed; nobody else's request counts, and a named text field needs no asking.
TEST_F(PasteTest, TheTargetAskingForTheTextCountsAsAPasteIntoText) {
    struct Case {
        const char* name;
        FocusKind focus;
        std::vector<platform::WindowHandle> askers;
        FocusKind kind;
        std::vector<platform::WindowHandle> asked;
    };
    const Case cases[] = {
        {"the target asked", FocusKind::Unknown, {TARGET}, FocusKind::Text, {TARGET}},
        {"another program asked", FocusKind::Unknown, {OTHER}, FocusKind::Unknown, {TARGET}},
        {"nobody asked", FocusKind::None, {}, FocusKind::None, {TARGET}},
        {"accessibility named a text field", FocusKind::Text, {}, FocusKind::Text, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDesktop desktop;
        desktop.windows->add(TARGET, {"Notes — draft", 4242});
        desktop.focus->set_kind(c.focus);
        desktop.clipboard->askers(c.askers);
        forget_pastes();
        logs.clear();

        auto kind = paste::paste(desktop.desktop(), "dictation", TARGET);

        ASSERT_TRUE(kind) << kind.error().chain();
        EXPECT_EQ(*kind, c.kind);
        EXPECT_EQ(desktop.clipboard->asked(), c.asked);
        EXPECT_EQ(logs.contains(info, PASTE,
                                "paste: \"Notes — draft\" (hwnd 0x2a, pid 4242) asked for the text after the "
                                "keystroke"),
                  c.askers == std::vector<platform::WindowHandle>{TARGET});
    }
}

// A terminal gets the keystroke that pastes there. xterm pastes the primary selection on Shift+Insert:
// it holds the text too, and both selections get their earlier texts back.
TEST_F(PasteTest, ATerminalGetsItsOwnPasteKeystroke) {
    constexpr platform::WindowHandle XTERM = 0x31;
    constexpr platform::WindowHandle VTE = 0x32;
    constexpr platform::WindowHandle NINE = 0x33;
    fakes.windows->add(XTERM, {"bash", 11, "xterm", "XTerm"});
    fakes.windows->add(VTE, {"Terminal", 12, "xfce4-terminal", "Xfce4-terminal"});
    fakes.windows->add(NINE, {"9term", 13, "9term", "9term"});
    fakes.clipboard->put("T");
    fakes.clipboard->put_primary("selected by the user");
    fakes.focus->set_kind(FocusKind::Unknown);
    fakes.clipboard->askers({XTERM, VTE});
    std::optional<std::string> primary_at_keystroke;
    fakes.keystroke->on_send([&] { primary_at_keystroke = fakes.clipboard->primary_contents(); });

    auto kind = paste_text("ls -l", XTERM);

    ASSERT_TRUE(kind) << kind.error().chain();
    EXPECT_EQ(*kind, FocusKind::Text) << "xterm asked for the text";
    EXPECT_THAT(fakes.keystroke->keys(), ElementsAre(platform::PasteKey::ShiftInsert));
    EXPECT_EQ(primary_at_keystroke, "ls -l");
    EXPECT_TRUE(
        logs.contains(info, PASTE, "paste: the keyboard is in Unknown in a terminal, sending Shift+Insert"));
    EXPECT_THAT(wait_for_restores(1), ElementsAre(RESTORED));
    EXPECT_TRUE(logs.contains(info, PASTE, "paste: previous primary selection restored"));
    EXPECT_EQ(fakes.clipboard->contents(), "T");
    EXPECT_EQ(fakes.clipboard->primary_contents(), "selected by the user");

    // A terminal that accessibility names takes Ctrl+Shift+V; the primary selection is left alone.
    fakes.focus->set_kind(FocusKind::None);
    fakes.focus->set_terminal(true);
    ASSERT_TRUE(paste_text("pwd", VTE));
    EXPECT_THAT(fakes.keystroke->keys(),
                ElementsAre(platform::PasteKey::ShiftInsert, platform::PasteKey::CtrlShiftV));
    EXPECT_THAT(fakes.clipboard->primary_writes(), ElementsAre("ls -l", "selected by the user"));

    // Where no keystroke pastes, none goes out, and the copy is offered.
    logs.clear();
    auto nowhere = paste_text("date", NINE);
    ASSERT_TRUE(nowhere);
    EXPECT_EQ(*nowhere, FocusKind::None);
    EXPECT_EQ(fakes.keystroke->sends(), 2u);
    EXPECT_TRUE(
        logs.contains(info, PASTE,
                      "paste: the keyboard is in None, a terminal that no keystroke pastes into; none is "
                      "sent"));
    EXPECT_THAT(wait_for_restores(1), ::testing::Contains(RESTORED));
    EXPECT_EQ(fakes.clipboard->contents(), "T");
}

// What a terminal paste owes the primary selection: the user's selection back, or none at all where it
// held nothing (the dictation must not stay for a later middle-click), also when the next paste comes
// before the restore; and a primary selection that cannot take the text sends no keystroke that would
// paste the wrong one, while the clipboard still comes back.
TEST_F(PasteTest, TheTerminalsPrimarySelectionIsPaidBackAcrossPastes) {
    constexpr platform::WindowHandle XTERM = 0x31;
    // A desktop of its own for each case: the user's clipboard and selection, an xterm and a text field.
    const auto fresh = [&](std::optional<std::string> primary) {
        fakes = test::FakeDesktop{};
        fakes.windows->add(TARGET, {"Notes", 4242});
        fakes.windows->add(XTERM, {"bash", 11, "xterm", "XTerm"});
        fakes.focus->set_kind(FocusKind::Unknown);
        fakes.clipboard->askers({TARGET, XTERM});
        fakes.clipboard->put("T");
        fakes.clipboard->put_primary(std::move(primary));
        logs.clear();
    };
    struct Case {
        const char* name;
        std::optional<std::string> primary;   // the user's selection before
        platform::WindowHandle second_target; // 0: no second paste before the restore
        std::optional<std::string> expected;  // the primary selection after the restores
        std::vector<std::string> writes;      // to the primary selection, in order
    };
    const Case cases[] = {
        {"a selection", "selected", 0, "selected", {"ls", "selected"}},
        {"no selection", std::nullopt, 0, std::nullopt, {"ls", "<given up>"}},
        {"a selection, then a text field", "selected", TARGET, "selected", {"ls", "selected"}},
        {"no selection, then a text field", std::nullopt, TARGET, std::nullopt, {"ls"}},
        {"a selection, then the terminal again", "selected", XTERM, "selected", {"ls", "pwd", "selected"}},
        {"no selection, then the terminal again",
         std::nullopt,
         XTERM,
         std::nullopt,
         {"ls", "pwd", "<given up>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh(c.primary);

        ASSERT_TRUE(paste_text("ls", XTERM));
        if (c.second_target != 0) {
            ASSERT_TRUE(paste_text(c.second_target == XTERM ? "pwd" : "a note", c.second_target));
        }

        wait_for_restores(c.second_target != 0 ? 2 : 1);
        EXPECT_EQ(fakes.clipboard->contents(), "T");
        EXPECT_EQ(fakes.clipboard->primary_contents(), c.expected);
        EXPECT_EQ(fakes.clipboard->primary_writes(), c.writes);
        forget_pastes();
    }

    fresh("selected");
    fakes.clipboard->fail_primary_offers("the primary selection could not be taken over");
    auto kind = paste_text("ls", XTERM);
    ASSERT_TRUE(kind) << kind.error().chain();
    EXPECT_NE(*kind, FocusKind::Text) << "nothing was pasted: the bar offers the copy";
    EXPECT_EQ(fakes.keystroke->sends(), 0u);
    EXPECT_TRUE(logs.contains(warn, PASTE,
                              "paste: could not put the dictation on the primary selection: the primary "
                              "selection could not be taken over; no keystroke is sent"));
    EXPECT_THAT(wait_for_restores(1), ElementsAre(RESTORED));
    EXPECT_EQ(fakes.clipboard->contents(), "T");
    EXPECT_EQ(fakes.clipboard->primary_contents(), "selected");
}

// An image, copied files or formatted text come back in every form the program that copied them
// offered; of more than the paste keeps, what fits comes back (identical bytes counted once), and the
// log names the rest.
TEST_F(PasteTest, EveryFormOfTheClipboardComesBack) {
    using Format = platform::ClipboardContents::Format;
    const std::vector<Format> image{{"image/png", "image/png", 8, std::string("\x89PNG\r\n\x1a\n", 8)}};
    const std::vector<Format> rich{{"text/html", "text/html", 8, "<b>bold</b> words"},
                                   {"UTF8_STRING", "UTF8_STRING", 8, "bold words"},
                                   {"TIMESTAMP", "INTEGER", 32, std::string(sizeof(long), '\1')}};
    const std::string png(paste::CLIPBOARD_KEPT / 8 * 5, 'x');
    const std::vector<Format> huge{{"UTF8_STRING", "UTF8_STRING", 8, "a caption"},
                                   {"image/png", "image/png", 8, png},
                                   {"image/bmp", "image/bmp", 8, std::string(png.size(), 'y')},
                                   {"image/x-png", "image/x-png", 8, png}};
    const std::vector<Format> kept_of_huge{huge[0], huge[1], huge[3]};
    struct Case {
        const char* name;
        std::optional<std::string> text;
        const std::vector<Format>* formats;
        std::string previous;
        std::vector<Format> restored;
    };
    const Case cases[] = {
        {"an image", std::nullopt, &image, "1 format without text (0 kB), will be restored", image},
        {"formatted text", "bold words", &rich, "10 chars of text in 3 formats, will be restored", rich},
        {"more than is kept", "a caption", &huge, "9 chars of text in 3 formats, will be restored",
         kept_of_huge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        fakes.clipboard->put(c.text);
        fakes.clipboard->put_formats(*c.formats);

        ASSERT_TRUE(paste_text("dictation"));

        EXPECT_THAT(logs.messages(PASTE),
                    ::testing::Contains(HasSubstr("(previous contents: " + c.previous + ")")));
        EXPECT_EQ(
            logs.contains(info, PASTE,
                          "paste: the clipboard's forms come to more than 64 MiB; image/bmp will not be "
                          "restored"),
            c.formats == &huge);
        EXPECT_THAT(wait_for_restores(1), ElementsAre(RESTORED));
        EXPECT_EQ(fakes.clipboard->contents(), c.text);
        const auto back = fakes.clipboard->formats();
        ASSERT_EQ(back.size(), c.restored.size());
        for (std::size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].name, c.restored[i].name);
            EXPECT_EQ(back[i].type, c.restored[i].type);
            EXPECT_EQ(back[i].unit, c.restored[i].unit);
            EXPECT_TRUE(back[i].data == c.restored[i].data) << back[i].name;
        }
    }
}

// The next paste takes the clipboard only once the last one's target has asked for its text, or once
// the clipboard no longer keeps it for that target: sooner, the last window would paste this text.
TEST_F(PasteTest, TheNextPasteWaitsForTheLastTargetToAskForItsText) {
    constexpr platform::WindowHandle SECOND = 0x3b;
    fakes.windows->add(SECOND, {"Second", 5});
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> asks_after; // nothing: the last target never asks
        std::string logged;
    };
    const Case cases[] = {
        {"a slow target", 250ms,
         "paste: \"Notes — draft\" (hwnd 0x2a, pid 4242) has asked for the last paste's text; this one goes "
         "on"},
        {"a target that never asks", std::nullopt,
         "paste: \"Notes — draft\" (hwnd 0x2a, pid 4242) did not ask for the last paste's text within 1s of "
         "its keystroke; this one goes on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDesktop desktop;
        desktop.windows->add(TARGET, {"Notes — draft", 4242});
        desktop.windows->add(SECOND, {"Second", 5});
        desktop.clipboard->askers({SECOND});
        if (c.asks_after) {
            desktop.clipboard->asks_after(TARGET, *c.asks_after);
        }
        forget_pastes();
        logs.clear();

        auto first = paste::paste(desktop.desktop(), "first", TARGET);
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, FocusKind::Text) << "accessibility named a text field: no wait for the request";
        ASSERT_TRUE(paste::paste(desktop.desktop(), "second", SECOND));

        const auto events = desktop.clipboard->events();
        const auto second = std::find(events.begin(), events.end(), "write second");
        ASSERT_NE(second, events.end());
        if (c.asks_after) {
            EXPECT_NE(std::find(events.begin(), second, "asked 0x2a"), second)
                << "the second text went on the clipboard before the first target asked";
        }
        EXPECT_TRUE(logs.contains(info, PASTE, c.logged));
    }
}

// Where nobody could name the focus, a target that asks late (a slow application's first paste) still
// counts as having taken the text; a focus named as no text field keeps the shorter wait.
TEST_F(PasteTest, AFocusNobodyCouldNameWaitsLongerForTheTargetsRequest) {
    auto d = base::durations();
    d.paste_request = 100ms;
    d.unknown_focus_request = 600ms;
    base::set_durations(d);
    struct Case {
        const char* name;
        FocusKind focus;
        std::chrono::milliseconds asks_after;
        FocusKind kind;
    };
    const Case cases[] = {
        {"unknown, asked late", FocusKind::Unknown, 300ms, FocusKind::Text},
        {"unknown, asked too late", FocusKind::Unknown, 1'500ms, FocusKind::Unknown},
        {"not a text field, asked late", FocusKind::None, 300ms, FocusKind::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDesktop desktop;
        desktop.windows->add(TARGET, {"Notes — draft", 4242});
        desktop.focus->set_kind(c.focus);
        desktop.clipboard->asks_after(TARGET, c.asks_after);
        forget_pastes();

        auto kind = paste::paste(desktop.desktop(), "dictation", TARGET);

        ASSERT_TRUE(kind) << kind.error().chain();
        EXPECT_EQ(*kind, c.kind);
    }
}

TEST_F(PasteTest, ACopyPutsBlankTextOnTheClipboardToo) {
    ASSERT_TRUE(paste::copy(*fakes.clipboard, " ", platform::ClipboardHistory::LocalOnly));
    EXPECT_EQ(fakes.clipboard->contents(), " ");

    fakes.clipboard->fail_writes("the clipboard is locked");
    auto copied = paste::copy(*fakes.clipboard, "text", platform::ClipboardHistory::LocalOnly);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().chain(), "copying the dictation: the clipboard is locked");
}

} // namespace
