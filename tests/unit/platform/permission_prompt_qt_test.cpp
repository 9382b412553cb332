// The site's permission question as the user meets it: a Qt dialog on a real X server with openbox,
// answered with keys and clicks sent through the server (XTest), as a user's would arrive.
#include "base/durations.hpp"
#include "platform/desktop_links.hpp"
#include "support/qt_spin.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <X11/Xlib.h> // after Qt's and the test library's headers, whose names its macros would hit
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

using test::spin_until;

// Long enough for what the input would set off (a button's animated click takes 100 ms) to be done.
void settle() { test::spin_for(400ms); }

class PermissionPrompt : public ::testing::Test {
  protected:
    PermissionPrompt() : display_(XOpenDisplay(nullptr)) {}
    ~PermissionPrompt() override {
        if (box_) {
            box_->close();
            spin_until([this] { return answer_.has_value(); });
        }
        base::set_durations({});
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }

    // Asks, and waits until the question is on screen with the keyboard.
    void ask(std::chrono::milliseconds guard) {
        base::Durations durations;
        durations.prompt_guard = guard;
        base::set_durations(durations);
        prompt_->ask("http://127.0.0.1:4100", "your microphone", [this](bool allowed) { answer_ = allowed; });
        ASSERT_TRUE(spin_until([this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box != nullptr && box->windowTitle() == "Orvane permission" && box->isActiveWindow()) {
                    box_ = box;
                    return true;
                }
            }
            return false;
        })) << "the question takes the keyboard";
    }

    void key(KeySym symbol) {
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XFlush(display_);
    }

    void click(const QString& label) {
        QPushButton* target = nullptr;
        for (auto* button : box_->findChildren<QPushButton*>()) {
            if (button->text() == label) {
                target = button;
            }
        }
        ASSERT_NE(target, nullptr) << label.toStdString();
        const QPoint centre = target->mapToGlobal(target->rect().center());
        XTestFakeMotionEvent(display_, -1, centre.x(), centre.y(), CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
    }

    Display* display_;
    std::shared_ptr<platform::PermissionPrompt> prompt_ = platform::make_permission_prompt();
    QPointer<QMessageBox> box_;
    std::optional<bool> answer_;
};

TEST_F(PermissionPrompt, KeysAndClicksOfItsFirstMomentAnswerNothing) {
    ASSERT_NE(display_, nullptr);
    ASSERT_NO_FATAL_FAILURE(ask(10min));
    key(XK_a);
    key(XK_space);
    key(XK_Return);
    ASSERT_NO_FATAL_FAILURE(click("Allow"));
    settle();
    EXPECT_FALSE(answer_.has_value());
    EXPECT_TRUE(box_->isVisible());
}

// Once the question can have been read, typing goes on as it would: a letter answers nothing, and the
// keys that press a button press "Don't allow".
TEST_F(PermissionPrompt, AStrayKeyNeverAllows) {
    ASSERT_NE(display_, nullptr);
    for (const KeySym answering : {XK_Return, XK_space, XK_Escape}) {
        answer_.reset();
        ASSERT_NO_FATAL_FAILURE(ask(0ms));
        for (const KeySym letter : {XK_a, XK_d}) {
            key(letter);
        }
        settle();
        EXPECT_FALSE(answer_.has_value()) << "a letter is no answer";
        key(answering);
        ASSERT_TRUE(spin_until([this] { return answer_.has_value(); })) << XKeysymToString(answering);
        EXPECT_EQ(answer_, false) << XKeysymToString(answering);
    }
}

TEST_F(PermissionPrompt, AClickOnAllowAllows) {
    ASSERT_NE(display_, nullptr);
    ASSERT_NO_FATAL_FAILURE(ask(0ms));
    click("Allow");
    ASSERT_TRUE(spin_until([this] { return answer_.has_value(); }));
    EXPECT_EQ(answer_, true);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
