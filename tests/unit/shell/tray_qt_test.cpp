/*
 * Builds the tray through lib::build_tray with a Qt factory put into the app, then inspects the
 * resulting QSystemTrayIcon and its menu through Qt itself. The one test goes in order: appearance
 * and log first, then menu actions and icon clicks, whose effects show in the fixture's calls_ and
 * the app's window records, and last a relabel that shows only after the app is pumped. The main
 * function makes the QApplication before the tests run, since Qt's widgets need one.
 */
#include "base/log.hpp"
#include "lib/tray.hpp"
#include "shell/qt/tray.hpp"
#include "unit/lib/tray_fixture.hpp"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

namespace {

using Calls = std::vector<std::string>;

// Runs under a bare Xvfb (tests/env/with-xvfb), which has no notification area.
class QtTray : public test::TrayFixture {
  protected:
    void SetUp() override {
        TrayFixture::SetUp();
        // Set before the test calls build_tray, so that the tray it makes is Qt's. The lambda
        // holds this, so it may be called only while the fixture lives.
        app_.make_tray_ = [this](shell::TraySpec plan) {
            return shell::qt::create_tray(app_, std::move(plan));
        };
    }

    QSystemTrayIcon* icon() {
        // Sees only icons parented under the application object. None or several give null, so the
        // caller's assertion fails rather than a wrong icon being tested.
        auto icons = qApp->findChildren<QSystemTrayIcon*>();
        return icons.size() == 1 ? icons.front() : nullptr;
    }

    base::log::Capture logs_;
};

TEST_F(QtTray, BuildsTheIconAndMenuAndRunsOnWithoutANotificationArea) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    ASSERT_TRUE(lib::build_tray(app_));

    auto* tray = icon();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->toolTip().toStdString(), "Orvane — hold to dictate, double-tap to keep recording");
    EXPECT_FALSE(tray->icon().isNull()); // the embedded artwork decoded
    EXPECT_EQ(tray->icon().availableSizes().front(), QSize(64, 64));
    EXPECT_EQ(logs_.messages("orvane_desktop_lib"),
              Calls{"the desktop has no notification area: Orvane runs on without its tray icon"});

    Calls labels;
    for (auto* action : tray->contextMenu()->actions()) {
        labels.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        EXPECT_TRUE(action->isEnabled());
        EXPECT_TRUE(action->shortcut().isEmpty());
        EXPECT_FALSE(action->isCheckable());
    }
    EXPECT_EQ(labels, (Calls{"Start dictation", "Open Orvane", "-", "Settings…", "Dictation history",
                             "Permissions…", "-", "Check for updates…", "-", "Quit Orvane"}));

    // Menu items reach the menu handler; a left click opens the main window (signed out).
    tray->contextMenu()->actions().front()->trigger();
    tray->contextMenu()->actions().back()->trigger();
    EXPECT_EQ(calls_, (Calls{"start latched", "abort"}));
    EXPECT_EQ(app_.exit_code_, 0);
    Q_EMIT tray->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(app_.window_record("main"));
    Q_EMIT tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(app_.window_record("main"));

    // The updater relabels its item from any thread; the change lands on the main thread.
    ASSERT_NE(update_item_, nullptr);
    update_item_->set_label("Update to 0.2.0…");
    app_.pump();
    // Separators count as actions: the items before this one are 0 to 6, with separators at 2 and
    // 6.
    EXPECT_EQ(tray->contextMenu()->actions()[7]->text().toStdString(), "Update to 0.2.0…");
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
