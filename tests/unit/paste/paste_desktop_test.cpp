// The paste on a real desktop: Xvfb with openbox, a session bus with the accessibility bus, Qt's
// clipboard served by this process's main thread, and a target program with a text field.
#include "base/durations.hpp"
#include "base/log.hpp"
#include "paste/paste.hpp"
#include "platform/clipboard.hpp"
#include "platform/focus_kind.hpp"
#include "platform/foreground.hpp"
#include "platform/keystroke.hpp"
#include "platform/linux/selection_owner.hpp"
#include "platform/linux/selection_reader.hpp"
#include "platform/linux/x11.hpp"
#include "platform/privacy_settings.hpp"
#include "platform/window_chrome.hpp"
#include "unit/paste/raw_selection.hpp"

#include <QApplication>
#include <QCryptographicHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h> // after Qt's and the test library's headers, whose names its macros would hit
constexpr auto NO_WINDOW = None;
#undef None // FocusKind::None

namespace {

using namespace std::chrono_literals;
using platform::FocusKind;

const std::string PASTE = "orvane_desktop_lib::paste";
const std::string RESTORED = "paste: previous clipboard contents restored";
const std::string LEFT_ALONE = "paste: clipboard written since, leaving it alone";

std::string target_program;
std::string gtk_image_owner;

// Runs the main thread's event loop (which serves the clipboard) until `done` holds.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The target program, spoken to over its standard input and output.
class Target {
  public:
    void start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"); // so that AT-SPI sees its text field
        env.insert("QT_QPA_PLATFORM", "xcb");
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) {
                lines_.push_back(process_.readLine().trimmed().toStdString());
            }
        });
        process_.start(QString::fromStdString(target_program), {});
        ASSERT_TRUE(process_.waitForStarted(5000)) << target_program;
        const std::string ready = wait_for("ready ");
        ASSERT_FALSE(ready.empty()) << "the target never became the active window";
        window_ = std::stoull(ready.substr(6));
    }

    void stop() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Sends a command and waits for the line that answers it.
    void ask(const std::string& command, const std::string& answer) {
        ASSERT_FALSE(request(command, answer).empty()) << command;
    }

    // Sends a command; the line that answers it, empty when none came in time.
    std::string request(const std::string& command, const std::string& answer) {
        process_.write(QByteArray::fromStdString(command + "\n"));
        return wait_for(answer);
    }

    // The first line from now on that starts with `prefix`; empty when none came in time.
    std::string wait_for(const std::string& prefix, std::chrono::milliseconds limit = 10s) {
        const std::size_t from = lines_.size();
        std::string found;
        pump_until(
            [&] {
                for (std::size_t i = from; i < lines_.size(); ++i) {
                    if (lines_[i].starts_with(prefix)) {
                        found = lines_[i];
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }

    // The field's text as last reported.
    std::string field() const {
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
            if (it->starts_with("text")) {
                return it->size() > 5 ? it->substr(5) : "";
            }
        }
        return "";
    }

    platform::WindowHandle window() const { return window_; }
    qint64 pid() const { return process_.processId(); }

  private:
    QProcess process_;
    std::vector<std::string> lines_;
    platform::WindowHandle window_ = 0;
};

class DesktopPasteTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        base::Durations d;
        d.clipboard_restore = 600ms; // the pause before the keystroke stays as it is: the hop needs it
        d.copy_offer = 1'500ms;      // how long the restore waits for a target that never asks
        base::set_durations(d);
        desktop = new platform::Desktop{platform::make_clipboard(), platform::make_foreground(),
                                        platform::make_keystroke(), platform::make_focus_probe()};
        // In a desktop session the accessibility bus runs before any program starts; here the session
        // bus starts it on the first request.
        QProcess bus;
        bus.start("dbus-send", {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                "org.a11y.Bus.GetAddress"});
        ASSERT_TRUE(bus.waitForFinished(10'000)) << "the accessibility bus did not start";
        target = new Target();
        target->start();
        // The target registers with the accessibility registry shortly after its window shows.
        ASSERT_TRUE(pump_until([] { return desktop->focus->focused_element_kind() == FocusKind::Text; }))
            << "AT-SPI never saw the target's text field";
        other = new QWidget();
        other->setWindowTitle("Another window");
        other->resize(300, 100);
        other->show();
    }

    static void TearDownTestSuite() {
        target->stop();
        delete target;
        delete other;
        delete desktop;
        base::set_durations(base::Durations{});
    }

    void SetUp() override {
        target->ask("clear", "cleared");
        target->ask("focus-field", "focused field");
        // Another window in front, so that the paste has to bring the target forward.
        desktop->windows->raise(other->winId());
        ASSERT_TRUE(pump_until([] { return desktop->windows->foreground_window() == other->winId(); }))
            << "the other window never came to the front";
    }

    // Runs the paste on a thread of its own, as the blocking pool would, while this thread serves the
    // clipboard.
    base::Result<FocusKind> paste_text(const std::string& text) {
        auto running =
            std::async(std::launch::async, [&] { return paste::paste(*desktop, text, target->window()); });
        EXPECT_TRUE(pump_until([&] { return running.wait_for(0s) == std::future_status::ready; }));
        return running.get();
    }

    std::size_t count(const std::string& message) const {
        std::size_t n = 0;
        for (const auto& m : logs.messages(PASTE)) {
            n += m == message ? 1 : 0;
        }
        return n;
    }

    bool wait_for_restore(const std::string& message) {
        return pump_until([&] { return count(message) > 0; }, 5s);
    }

    std::string clipboard_text() {
        auto text = desktop->clipboard->text();
        return text ? *text : "<" + text.error().chain() + ">";
    }

    static inline platform::Desktop* desktop = nullptr;
    static inline Target* target = nullptr;
    static inline QWidget* other = nullptr;
    base::log::Capture logs;
};

TEST_F(DesktopPasteTest, ADictatedTextLandsInTheFieldAndTheEarlierTextComesBack) {
    target->ask("copy Earlier clipboard text", "copied");

    auto kind = paste_text("Dictated text");

    ASSERT_TRUE(kind) << kind.error().chain();
    EXPECT_EQ(*kind, FocusKind::Text) << "AT-SPI should name the focused line edit";
    EXPECT_EQ(desktop->windows->foreground_window(), target->window());
    EXPECT_FALSE(target->wait_for("text Dictated text").empty()) << "field: " << target->field();
    EXPECT_TRUE(logs.contains(spdlog::level::info, PASTE, "paste: keystroke sent"));

    ASSERT_TRUE(wait_for_restore(RESTORED));
    EXPECT_EQ(clipboard_text(), "Earlier clipboard text");
    EXPECT_EQ(target->field(), "Dictated text");
}

// A target that asks for the text only after the restore's time (a loaded machine) still gets the
// dictation: the earlier text comes back once it has asked.
TEST_F(DesktopPasteTest, ATargetSlowToAskStillGetsTheDictation) {
    // Held by this process: a stopped target could not serve it to the paste.
    ASSERT_TRUE(desktop->clipboard->set_text("Earlier clipboard text"));
    ASSERT_EQ(::kill(static_cast<pid_t>(target->pid()), SIGSTOP), 0);
    const auto stopped_at = std::chrono::steady_clock::now();

    auto kind = paste_text("Dictated late");
    pump_until(
        [&] {
            return std::chrono::steady_clock::now() - stopped_at > 2 * base::durations().clipboard_restore;
        },
        5s);
    ::kill(static_cast<pid_t>(target->pid()), SIGCONT);

    ASSERT_TRUE(kind) << kind.error().chain();
    EXPECT_FALSE(target->wait_for("text Dictated late").empty()) << "field: " << target->field();
    ASSERT_TRUE(wait_for_restore(RESTORED));
    EXPECT_EQ(clipboard_text(), "Earlier clipboard text");
    EXPECT_EQ(target->field(), "Dictated late");
}

TEST_F(DesktopPasteTest, TextTheUserCopiesBeforeTheRestoreStays) {
    target->ask("copy Earlier clipboard text", "copied");

    ASSERT_TRUE(paste_text("Another dictation"));
    EXPECT_FALSE(target->wait_for("text Another dictation").empty()) << "field: " << target->field();
    target->ask("copy Copied by the user", "copied");

    ASSERT_TRUE(wait_for_restore(LEFT_ALONE));
    EXPECT_EQ(count(RESTORED), 0u);
    EXPECT_EQ(clipboard_text(), "Copied by the user");
}

TEST_F(DesktopPasteTest, AButtonWithTheFocusIsNotATextField) {
    target->ask("copy Earlier clipboard text", "copied");
    target->ask("focus-button", "focused button");

    auto kind = paste_text("Nowhere to go");

    ASSERT_TRUE(kind) << kind.error().chain();
    EXPECT_EQ(*kind, FocusKind::None);
    ASSERT_TRUE(wait_for_restore(RESTORED));
    EXPECT_EQ(clipboard_text(), "Earlier clipboard text");
}

// The focus check runs before every paste's keystroke: each query reads the text field, none runs into
// its bound (a late answer would be Unknown), and the connection to the bus is kept from one to the next.
TEST_F(DesktopPasteTest, RepeatedFocusQueriesReadTheTextField) {
    desktop->windows->raise(target->window());
    ASSERT_TRUE(pump_until([] { return desktop->windows->foreground_window() == target->window(); }));
    std::vector<FocusKind> kinds;
    for (int i = 0; i < 30; ++i) {
        kinds.push_back(desktop->focus->focused_element_kind());
    }
    EXPECT_EQ(kinds, std::vector<FocusKind>(30, FocusKind::Text));
    EXPECT_EQ(logs.messages("orvane_desktop_lib::platform::windows"),
              std::vector<std::string>(30, "focus: the focused element's role is text"));
}

// The answer comes from what the application announced when it took the focus: one that stops
// answering is not asked, and does not hold the answer up.
TEST_F(DesktopPasteTest, AStalledApplicationIsNotAskedWhereItsFocusIs) {
    desktop->windows->raise(target->window());
    ASSERT_TRUE(pump_until([] { return desktop->windows->foreground_window() == target->window(); }));
    ASSERT_TRUE(pump_until([] { return desktop->focus->focused_element_kind() == FocusKind::Text; }));
    ASSERT_EQ(::kill(static_cast<pid_t>(target->pid()), SIGSTOP), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(desktop->focus->focused_element_kind(), FocusKind::Text);
    }
    ::kill(static_cast<pid_t>(target->pid()), SIGCONT);
}

// A paste's text is served by an owner of ours: another program reads it whole, however long (large texts
// go in increments), and only the program that asked counts as having asked.
TEST_F(DesktopPasteTest, TheOfferedTextIsServedAndWhoAskedIsKnown) {
    struct Case {
        const char* name;
        std::size_t length;
    };
    for (const Case& c : {Case{"a sentence", 40}, Case{"two megabytes", 2'000'000}}) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (std::size_t i = 0; text.size() < c.length; ++i) {
            text += static_cast<char>('a' + i % 26);
        }
        text.resize(c.length);
        const auto since = platform::Clipboard::Clock::now();
        ASSERT_TRUE(desktop->clipboard->offer_text(text, false));
        EXPECT_FALSE(desktop->clipboard->asked_by(target->window(), since, 0ms)) << "nobody asked yet";

        target->ask("clipboard", "clipboard " + std::to_string(c.length) + " " + text.substr(0, 40));
        EXPECT_TRUE(desktop->clipboard->asked_by(target->window(), since, 1s));
        EXPECT_FALSE(desktop->clipboard->asked_by(other->winId(), since, 0ms)) << "another program's window";
        EXPECT_FALSE(desktop->clipboard->asked_by(target->window(), platform::Clipboard::Clock::now(), 0ms))
            << "only requests since the time given count";
        // Our own Qt clipboard reads it too, from the other owner in this process.
        auto read = desktop->clipboard->text();
        ASSERT_TRUE(read) << read.error().chain();
        EXPECT_EQ(*read, text);
    }
}

// Reads CLIPBOARD as text over a connection of its own, as LibreOffice does; true once the text came.
bool read_over_own_connection(const std::string& expected) {
    auto display = platform::linux::open_display();
    if (!display) {
        return false;
    }
    Display* d = display.get();
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(d, "ORVANE_TEST_READ", False);
    XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "UTF8_STRING", False), property,
                      window, CurrentTime);
    XFlush(d);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        XEvent event;
        if (XCheckTypedWindowEvent(d, window, SelectionNotify, &event) != 0) {
            auto got = platform::linux::read_bytes(d, window, property, XInternAtom(d, "UTF8_STRING", False));
            return got == expected;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// An application may ask over another connection than its windows': the process is what counts.
TEST_F(DesktopPasteTest, AnApplicationAskingOverAConnectionOfItsOwnCountsAsAsking) {
    const auto since = platform::Clipboard::Clock::now();
    ASSERT_TRUE(desktop->clipboard->offer_text("over another connection", false));
    ASSERT_TRUE(read_over_own_connection("over another connection"));
    // This process asked; its Qt window stands for the application, the target's does not.
    EXPECT_TRUE(desktop->clipboard->asked_by(other->winId(), since, 1s));
    EXPECT_FALSE(desktop->clipboard->asked_by(target->window(), since, 0ms));
}

// What another program reads of the clipboard, every form, while this thread serves what Qt owns.
platform::ClipboardContents read_clipboard() {
    auto reading =
        std::async(std::launch::async, [] { return platform::linux::read_clipboard(1 << 26, 5s, 2s); });
    pump_until([&] { return reading.wait_for(0s) == std::future_status::ready; });
    auto read = reading.get();
    EXPECT_TRUE(read) << read.error().chain();
    return read ? *read : platform::ClipboardContents{};
}

std::optional<std::string> form(const platform::ClipboardContents& contents, const std::string& name) {
    for (const auto& f : contents.formats) {
        if (f.name == name) {
            return f.data.str();
        }
    }
    return std::nullopt;
}

// Formatted text and an image that an application copied come back in every form, as the application
// reads them; the image, larger than one request, goes in increments both ways.
TEST_F(DesktopPasteTest, EveryFormTheUserCopiedComesBack) {
    target->ask("copy-rich 3000000", "copied");
    const std::string copied = target->request("forms", "forms ");
    ASSERT_NE(copied.find("image/png 3000000 "), std::string::npos) << copied;

    auto kind = paste_text("Dictated over an image");

    ASSERT_TRUE(kind) << kind.error().chain();
    EXPECT_FALSE(target->wait_for("text Dictated over an image").empty()) << "field: " << target->field();
    bool described = false;
    for (const auto& message : logs.messages(PASTE)) {
        described =
            described || message.find("(previous contents: 20 chars of text in ") != std::string::npos;
    }
    EXPECT_TRUE(described) << ::testing::PrintToString(logs.messages(PASTE));
    ASSERT_TRUE(wait_for_restore(RESTORED));
    // The application lists the forms again only once its toolkit has heard of the new owner, which on a
    // loaded machine can come after its next read: until then it still sees the dictation's forms.
    std::string back;
    pump_until([&] { return (back = target->request("forms", "forms ")) == copied; }, 5s);
    EXPECT_EQ(back, copied);
}

// What a paste offers is marked as password managers mark a password, so that clipboard managers keep no
// history of it; so is the text left for the user's Ctrl+V. A copy the user asked for and the user's own
// contents put back are not.
TEST_F(DesktopPasteTest, OnlyTheDictationIsMarkedForClipboardHistoriesToSkip) {
    target->ask("copy Earlier clipboard text", "copied");
    const platform::ClipboardContents users = read_clipboard();
    const char* HINT = "x-kde-passwordManagerHint";
    const char* COPYQ_HIDDEN = "application/x-copyq-hidden"; // what CopyQ before 7 looks for instead
    EXPECT_EQ(form(users, HINT), std::nullopt);

    ASSERT_TRUE(desktop->clipboard->offer_text("on its way", false));
    const auto offered = read_clipboard();
    EXPECT_EQ(offered.text, "on its way");
    EXPECT_EQ(form(offered, HINT), "secret");
    EXPECT_EQ(form(offered, COPYQ_HIDDEN), "1");

    ASSERT_TRUE(desktop->clipboard->put_text("copied from the bar", platform::ClipboardHistory::LocalOnly));
    const auto copied = read_clipboard();
    EXPECT_EQ(form(copied, HINT), std::nullopt);
    EXPECT_EQ(form(copied, COPYQ_HIDDEN), std::nullopt);

    ASSERT_TRUE(desktop->clipboard->put_text("left for Ctrl+V", platform::ClipboardHistory::Secret));
    const auto left = read_clipboard();
    EXPECT_EQ(left.text, "left for Ctrl+V");
    EXPECT_EQ(form(left, HINT), "secret");
    EXPECT_EQ(form(left, COPYQ_HIDDEN), "1");

    auto restored = std::async(std::launch::async, [&] { return desktop->clipboard->set_contents(users); });
    pump_until([&] { return restored.wait_for(0s) == std::future_status::ready; });
    ASSERT_TRUE(restored.get());
    const auto back = read_clipboard();
    EXPECT_EQ(back.text, "Earlier clipboard text");
    EXPECT_EQ(form(back, HINT), std::nullopt);
}

// The bytes of one form of CLIPBOARD as another program (xclip) reads them; nothing when it is refused.
std::optional<std::string> xclip_form(const std::string& target) {
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-t", QString::fromStdString(target), "-o"});
    if (!xclip.waitForFinished(30'000) || xclip.exitStatus() != QProcess::NormalExit ||
        xclip.exitCode() != 0) {
        return std::nullopt;
    }
    return xclip.readAllStandardOutput().toStdString();
}

// A paste that does not use the primary selection gives up the one a terminal paste left ours: kept and
// refused, middle-click would paste nothing until the user selected something.
TEST_F(DesktopPasteTest, APrimarySelectionNoLongerServedIsGivenUp) {
    auto display = platform::linux::open_display();
    ASSERT_TRUE(display);
    ASSERT_TRUE(desktop->clipboard->offer_text("for a terminal", true));
    EXPECT_NE(XGetSelectionOwner(display.get(), XA_PRIMARY), NO_WINDOW);

    ASSERT_TRUE(desktop->clipboard->offer_text("for a text field", false));
    EXPECT_EQ(XGetSelectionOwner(display.get(), XA_PRIMARY), NO_WINDOW);

    // Given up after a terminal's paste, where it held nothing before: the clipboard stays as it is, and
    // a selection the user made since stays theirs.
    ASSERT_TRUE(desktop->clipboard->offer_text("for a terminal", true));
    ASSERT_TRUE(desktop->clipboard->give_up_primary());
    EXPECT_EQ(XGetSelectionOwner(display.get(), XA_PRIMARY), NO_WINDOW);
    EXPECT_EQ(xclip_form("UTF8_STRING"), "for a terminal");
    Display* d = display.get();
    const Window users = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    ASSERT_TRUE(desktop->clipboard->offer_text("for a terminal", true));
    XSetSelectionOwner(d, XA_PRIMARY, users, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(desktop->clipboard->give_up_primary());
    EXPECT_EQ(XGetSelectionOwner(d, XA_PRIMARY), users);
    XDestroyWindow(d, users);
}

// The server grabbed by another client, as a stalled desktop would be: the claim times out, and it never
// takes the selection later, from what the user selected meanwhile.
TEST_F(DesktopPasteTest, AClaimThatTimedOutNeverRuns) {
    auto display = platform::linux::open_display();
    ASSERT_TRUE(display);
    Display* d = display.get();
    const Window users = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSync(d, False);
    auto& owner = platform::linux::SelectionOwner::instance();
    {
        XGrabServer(d);
        XSync(d, False);
        auto late = std::async(std::launch::async, [&] { return owner.own("late", true, 300ms); });
        const bool answered = late.wait_for(5s) == std::future_status::ready;
        // What the user selects while the owner is stalled.
        XSetSelectionOwner(d, XA_PRIMARY, users, CurrentTime);
        XUngrabServer(d);
        XSync(d, False);
        ASSERT_TRUE(answered);
        EXPECT_FALSE(late.get()) << "the claim had to time out";
    }
    // The owner's thread runs its claims in order: this one comes after the late one.
    ASSERT_TRUE(owner.put_back({{"UTF8_STRING", "UTF8_STRING", 8, "after the stall"}}, 5s));
    EXPECT_EQ(XGetSelectionOwner(d, XA_PRIMARY), users) << "the late claim took the user's selection";
    XDestroyWindow(d, users);
    XSync(d, False);
}

// Each form CLIPBOARD serves, by name: its size and a digest, as another program reads them.
std::map<std::string, std::string> served_forms() {
    std::map<std::string, std::string> forms;
    const std::string listed = xclip_form("TARGETS").value_or("");
    std::size_t at = 0;
    while (at < listed.size()) {
        const std::size_t end = std::min(listed.find('\n', at), listed.size());
        const std::string name = listed.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == "TARGETS" || name == "TIMESTAMP" || name == "MULTIPLE" ||
            name == "SAVE_TARGETS") {
            continue;
        }
        if (auto bytes = xclip_form(name); bytes && !bytes->empty()) {
            const QByteArray digest =
                QCryptographicHash::hash(QByteArray::fromStdString(*bytes), QCryptographicHash::Sha1);
            forms[name] = std::to_string(bytes->size()) + " " + digest.toHex().toStdString();
        }
    }
    return forms;
}

// Durations for one test, put back as they were after it.
class ScopedDurations {
  public:
    explicit ScopedDurations(const std::function<void(base::Durations&)>& change)
        : saved_(base::durations()) {
        base::Durations d = saved_;
        change(d);
        base::set_durations(d);
    }
    ~ScopedDurations() { base::set_durations(saved_); }
    ScopedDurations(const ScopedDurations&) = delete;
    ScopedDurations& operator=(const ScopedDurations&) = delete;

  private:
    base::Durations saved_;
};

// A GTK program's copied screenshot: some fourteen names, six of them served (PNG, JPEG, TIFF and the
// same BMP three times, 75 MB of BMP in all). Over the limit in all, it fits once the identical BMPs
// count once: every form comes back, byte for byte.
TEST_F(DesktopPasteTest, ALargeImageAGtkProgramCopiedComesBackInEveryForm) {
    // Encoding 8 megapixels six times over takes a loaded machine a while.
    ScopedDurations slow([](base::Durations& d) {
        d.clipboard_call = 60s;
        d.clipboard_form = 30s;
    });
    QProcess owner;
    owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    owner.start(QString::fromStdString(gtk_image_owner), {"3840", "2160"});
    ASSERT_TRUE(owner.waitForReadyRead(20'000)) << "the GTK program never copied its image";
    ASSERT_EQ(owner.readLine().trimmed().toStdString(), "copied");
    const std::map<std::string, std::string> copied = served_forms();
    ASSERT_EQ(copied.size(), 6u) << ::testing::PrintToString(copied);

    auto kind = paste_text("Dictated over a large image");

    ASSERT_TRUE(kind) << kind.error().chain();
    ASSERT_TRUE(wait_for_restore(RESTORED));
    for (const auto& message : logs.messages(PASTE)) {
        EXPECT_EQ(message.find("will not be restored"), std::string::npos) << message;
    }
    EXPECT_EQ(served_forms(), copied);
    owner.closeWriteChannel();
    owner.waitForFinished(5000);
}

// An owner that never hands one form over costs the read that form only: the text and the rest come
// back, and the log says what was lost.
TEST_F(DesktopPasteTest, AFormItsOwnerNeverHandsOverCostsOnlyItself) {
    ScopedDurations quick([](base::Durations& d) { d.clipboard_form = 500ms; });
    raw::RawOwner owner({{"UTF8_STRING", "words the user copied"},
                         {"image/png", "", raw::RawForm::Way::Never},
                         {"text/html", "<b>words</b> the user copied"}});
    ASSERT_TRUE(owner.owns());

    auto kind = paste_text("Dictated over a slow owner");

    ASSERT_TRUE(kind) << kind.error().chain();
    EXPECT_TRUE(
        logs.contains(spdlog::level::warn, PASTE,
                      "paste: the clipboard's owner did not hand over image/png in time; the rest will "
                      "be restored"));
    ASSERT_TRUE(wait_for_restore(RESTORED));
    EXPECT_EQ(xclip_form("UTF8_STRING"), "words the user copied");
    EXPECT_EQ(xclip_form("text/html"), "<b>words</b> the user copied");
}

// A transfer the reader gave up (here over the limit) goes on at its owner whenever its property is
// deleted; none of it may reach a later read of what the user copied next.
TEST_F(DesktopPasteTest, NoBytesOfAnAbandonedTransferReachALaterRead) {
    std::string image(3 << 20, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i * 13 % 251);
    }
    raw::RawOwner old({{"UTF8_STRING", "a caption"}, {"image/png", image, raw::RawForm::Way::Endless}});
    ASSERT_TRUE(old.owns());
    auto first = platform::linux::read_clipboard(1 << 20, 5s, 2s);
    ASSERT_TRUE(first) << first.error().chain();
    EXPECT_EQ(first->text, "a caption");
    EXPECT_EQ(first->over_limit, std::vector<std::string>{"image/png"});

    target->ask("copy Fresh words", "copied");
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const platform::ClipboardContents next = read_clipboard();
        EXPECT_EQ(next.text, "Fresh words");
        for (const auto& f : next.formats) {
            EXPECT_EQ(f.data.str().find(image.substr(0, 64)), std::string::npos) << f.name;
        }
    }
}

// A requestor that gave a transfer up and asks again into the same property gets the whole form, not the
// rest of the old transfer.
TEST_F(DesktopPasteTest, ARequestorThatAsksAgainGetsTheWholeForm) {
    std::string form(12'000'000, '\0');
    for (std::size_t i = 0; i < form.size(); ++i) {
        form[i] = static_cast<char>(i * 7 % 253);
    }
    ASSERT_TRUE(
        platform::linux::SelectionOwner::instance().put_back({{"image/png", "image/png", 8, form}}, 5s));

    const auto read = raw::read_selection("image/png", 3, true);

    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), form.size());
    EXPECT_TRUE(*read == form) << "the old transfer's increments came instead";
}

// TARGETS may name atoms that do not exist, and an empty form may come in increments of no type: the
// reader asks the server about neither unguarded. Xlib's own handler, which ends the process on any
// error, stands in for Qt's.
TEST_F(DesktopPasteTest, AnOwnersBogusAtomsDoNotEndTheProgram) {
    raw::RawOwner owner(
        {{"UTF8_STRING", "still here"}, {"application/x-empty", "", raw::RawForm::Way::Increments}},
        {0x1fffffffUL, 0x7ffffff0UL});
    ASSERT_TRUE(owner.owns());
    const auto previous = XSetErrorHandler(nullptr);
    auto read = platform::linux::read_clipboard(1 << 20, 5s, 2s);
    XSetErrorHandler(previous);
    ASSERT_TRUE(read) << read.error().chain();
    EXPECT_EQ(read->text, "still here");
}

// The user's contents, put back after a paste, are served by an owner of ours: at exit they go to the
// clipboard manager, which serves them from then on; a manager that does not answer is waited for only
// so long; without one they end with the program, and the log says so. The program is this test again,
// run as a child that puts them back and quits.
TEST_F(DesktopPasteTest, QuittingHandsTheUsersClipboardToTheClipboardManager) {
    enum class Manager { Convention, Clipman, None };
    struct Case {
        const char* name;
        Manager manager;
        std::string said;
    };
    for (const Case& c :
         {Case{"with a clipboard manager that takes SAVE_TARGETS", Manager::Convention,
               "the clipboard manager took the clipboard's contents at exit"},
          Case{"with xfce4-clipman, which owns CLIPBOARD_MANAGER and never answers SAVE_TARGETS",
               Manager::Clipman, "the clipboard manager did not answer for the clipboard's contents in time"},
          Case{"without one", Manager::None,
               "no clipboard manager runs; the clipboard's contents end with the program"}}) {
        SCOPED_TRACE(c.name);
        auto display = platform::linux::open_display();
        ASSERT_TRUE(display);
        const auto manager_atom = platform::linux::atom(display.get(), "CLIPBOARD_MANAGER");
        const auto clipboard_atom = platform::linux::atom(display.get(), "CLIPBOARD");
        std::unique_ptr<raw::RawManager> convention;
        QProcess clipman;
        const auto home =
            std::filesystem::temp_directory_path() / ("orvane-clipman-" + std::to_string(::getpid()));
        if (c.manager == Manager::Convention) {
            convention = std::make_unique<raw::RawManager>();
            ASSERT_TRUE(convention->owns());
        } else if (c.manager == Manager::Clipman) {
            std::filesystem::create_directories(home);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("HOME", QString::fromStdString(home.string()));
            clipman.setProcessEnvironment(env);
            clipman.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            clipman.start("xfce4-clipman", {});
            ASSERT_TRUE(clipman.waitForStarted(5000)) << "xfce4-clipman (scripts/install-deps installs it)";
            ASSERT_TRUE(
                pump_until([&] { return XGetSelectionOwner(display.get(), manager_atom) != NO_WINDOW; }, 20s))
                << "xfce4-clipman never took CLIPBOARD_MANAGER";
        } else {
            ASSERT_EQ(XGetSelectionOwner(display.get(), manager_atom), NO_WINDOW);
        }

        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start("/proc/self/exe", {"--hand-over-child"});
        ASSERT_TRUE(child.waitForFinished(30'000));
        const std::string said = child.readAll().toStdString();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        switch (c.manager) {
        case Manager::Convention:
            EXPECT_EQ(convention->asked(), 1);
            EXPECT_EQ(xclip_form("UTF8_STRING"), "handed over at exit");
            EXPECT_EQ(xclip_form("image/png"), std::string(300'000, '\x5a'));
            convention.reset();
            break;
        case Manager::Clipman:
            // The program ended when the wait for the answer ran out. The contents are still there:
            // xfce4-clipman copied them when our owner took the clipboard, and serves its copy once the
            // owner is gone.
            EXPECT_EQ(xclip_form("UTF8_STRING"), "handed over at exit");
            EXPECT_EQ(xclip_form("image/png"), std::string(300'000, '\x5a'));
            clipman.terminate();
            clipman.waitForFinished(5000);
            std::filesystem::remove_all(home);
            break;
        case Manager::None:
            EXPECT_EQ(XGetSelectionOwner(display.get(), clipboard_atom), NO_WINDOW);
            break;
        }
        ASSERT_TRUE(
            pump_until([&] { return XGetSelectionOwner(display.get(), manager_atom) == NO_WINDOW; }, 10s));
    }
}

TEST_F(DesktopPasteTest, WindowChromeSetsTheThemeHint) {
    auto display = platform::linux::open_display();
    ASSERT_TRUE(display);
    const auto window = static_cast<platform::linux::XId>(other->winId());
    const auto variant = [&] {
        return platform::linux::read_bytes(display.get(), window,
                                           platform::linux::atom(display.get(), "_GTK_THEME_VARIANT"),
                                           platform::linux::atom(display.get(), "UTF8_STRING"));
    };

    platform::paint_window_chrome(other->winId(), false, 0x00FFFFFF);
    EXPECT_EQ(variant(), "dark");
    platform::paint_window_chrome(other->winId(), true, 0x00FFFFFF);
    EXPECT_EQ(variant(), "light");
}

// The desktop's settings program is started with the page as its own argument, never through a shell.
TEST(PrivacySettings, OpensThePageTheArgumentNames) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("privacy-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto record = dir / "arguments";
    {
        std::ofstream script(dir / "gnome-control-center");
        script << "#!/bin/sh\nprintf '%s|' \"$@\" > \"" << (dir / "arguments.tmp").string() << "\"\nmv \""
               << (dir / "arguments.tmp").string() << "\" \"" << record.string() << "\"\n";
    }
    std::filesystem::permissions(dir / "gnome-control-center", std::filesystem::perms::owner_all);
    const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);

    struct Case {
        std::string which;
        std::string arguments;
    };
    for (const Case& c : {Case{"microphone", "microphone|"}, Case{"Microphone", "privacy|"},
                          Case{"accessibility", "privacy|"}, Case{"microphone; rm -rf /", "privacy|"}}) {
        SCOPED_TRACE(c.which);
        std::filesystem::remove(record);
        platform::open_privacy_settings(c.which);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        std::ifstream in(record);
        std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(arguments, c.arguments);
    }
    ::setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(dir);
}

// Run on its own: an accessibility bus that takes the connection and never answers. Every query comes
// back Unknown without asking anything: the paste never waits for the bus.
TEST(FocusProbeOnAStalledBus, AnswersUnknown) {
    const auto path =
        std::filesystem::temp_directory_path() / ("orvane-stalled-bus-" + std::to_string(::getpid()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0); // connections wait in the backlog, never accepted
    ::setenv("AT_SPI_BUS_ADDRESS", ("unix:path=" + path.string()).c_str(), 1);

    base::log::Capture logs;
    auto probe = platform::make_focus_probe();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(probe->focused_element_kind(), FocusKind::Unknown);
    }
    EXPECT_TRUE(logs.records().empty()) << "the connection never came up: nothing was asked";
    ::close(listener);
    std::filesystem::remove(path);
}

// Run on its own, under a display but with no session bus.
TEST(FocusProbeWithoutAccessibilityBus, NamesNothing) {
    base::log::Capture logs;
    auto probe = platform::make_focus_probe();
    EXPECT_EQ(probe->focused_element_kind(), FocusKind::Unknown);
    EXPECT_EQ(probe->focused_element_kind(), FocusKind::Unknown);
    EXPECT_TRUE(logs.records().empty()) << "no bus means no query, and nothing to log";
}

} // namespace

// The program's side of the hand-over test: the user's contents put back through our owner, then an
// ordinary quit.
int hand_over_child(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    base::log::init(true, std::nullopt);
    auto clipboard = platform::make_clipboard();
    platform::ClipboardContents users;
    users.text = "handed over at exit";
    users.formats = {{"UTF8_STRING", "UTF8_STRING", 8, "handed over at exit"},
                     {"image/png", "image/png", 8, std::string(300'000, '\x5a')}};
    if (auto put = clipboard->set_contents(users); !put) {
        std::fprintf(stderr, "could not put the contents back: %s\n", put.error().chain().c_str());
        return 1;
    }
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return QApplication::exec();
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--hand-over-child") {
        return hand_over_child(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: paste_desktop_test [gtest options] PASTE_TARGET GTK_IMAGE_OWNER\n");
        return 2;
    }
    target_program = argv[1];
    gtk_image_owner = argv[2];
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"); // only the target is looked at through AT-SPI
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
