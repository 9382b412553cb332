// The tray on Qt's QSystemTrayIcon: the icon, its context menu, and the events handed to lib::on_*.
#include "base/log.hpp"
#include "lib/tray.hpp"
#include "shell/app.hpp"
#include "ui/tray_artwork.hpp"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>
#include <string>

namespace lib {

namespace {

std::shared_ptr<spdlog::logger> log() {
    static auto logger = base::log::logger("orvane_desktop_lib");
    return logger;
}

// The size is passed along because a string_view need not end in a null byte.
QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The "update" item: relabelled from the updater's task, the change carried out on the main thread.
class QtTrayItem final : public TrayItem {
  public:
    QtTrayItem(shell::App& app, QAction* action) : app_(app), action_(action) {}

    // The posted task holds its own copies of the pointer and the label, so it does not need this
    // object to exist when it runs. The QPointer reads null once the action is destroyed, and the
    // label is then dropped.
    void set_label(std::string label) override {
        app_.post_main([action = action_, label = std::move(label)] {
            if (action) {
                action->setText(text(label));
            }
        });
    }

  private:
    shell::App& app_;
    QPointer<QAction> action_; // read on the main thread only
};

// Artwork that does not decode is logged and costs the tray only its own picture: the
// application's window icon takes its place.
QIcon tray_image() {
    QPixmap pixmap;
    auto png = ui::tray_artwork();
    if (pixmap.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<uint>(png.size()),
                            "PNG")) {
        return QIcon(pixmap);
    }
    log()->error("could not load the tray icon, falling back: {}", "the embedded artwork is not a PNG image");
    return QApplication::windowIcon();
}

// Qt reports an activation as one event, not as a press and a release, so each becomes a finished
// click with the button up. Context and Unknown both end as a right click.
TrayIconEvent icon_event(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return {TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up};
    case QSystemTrayIcon::DoubleClick:
        return {TrayIconEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up};
    case QSystemTrayIcon::MiddleClick:
        return {TrayIconEvent::Kind::Click, MouseButton::Middle, ButtonState::Up};
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::Unknown:
        break;
    }
    return {TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Up};
}

} // namespace

base::Result<void> build_tray(shell::App& app) {
    // The icon below takes qApp as its parent, so the application object must exist first.
    if (qApp == nullptr) {
        return base::fail("the tray needs the application's event loop");
    }
    // The menu has no widget parent; it goes with the icon, which goes with the application.
    auto* menu = new QMenu();
    QAction* update_item = nullptr;
    for (const auto& entry : TRAY_MENU) {
        // An empty id marks a separator, which has no action to connect.
        if (entry.id.empty()) {
            menu->addSeparator();
            continue;
        }
        auto* action = menu->addAction(text(entry.label));
        action->setEnabled(true);
        std::string id(entry.id);
        // The action is also the context object, so the connection ends with it. `app` is held by
        // reference and must outlive the menu.
        QObject::connect(action, &QAction::triggered, action, [&app, id] { on_tray_menu_event(app, id); });
        if (entry.id == "update") {
            update_item = action;
        }
    }

    auto* icon = new QSystemTrayIcon(tray_image(), qApp);
    icon->setObjectName(text(TRAY_ID));
    icon->setToolTip(text(TRAY_TOOLTIP));
    icon->setContextMenu(menu); // opens on the platform's menu gesture, never on a left click
    // setContextMenu does not take ownership, so without this the menu would outlive its icon and
    // leak.
    QObject::connect(icon, &QObject::destroyed, [menu] { delete menu; });
    QObject::connect(
        icon, &QSystemTrayIcon::activated, icon,
        [&app](QSystemTrayIcon::ActivationReason reason) { on_tray_icon_event(app, icon_event(reason)); });
    // Only a warning: the icon is still created and shown, and Qt displays it if a notification
    // area turns up later.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        log()->warn("the desktop has no notification area: Orvane runs on without its tray icon");
    }
    icon->show();

    // Without this state or its callback the item is not handed on. Should the menu have no
    // "update" entry, the pointer stays null and set_label does nothing.
    if (const auto* actions = app.try_state<TrayActions>(); actions && actions->keep_update_item) {
        actions->keep_update_item(std::make_shared<QtTrayItem>(app, update_item));
    }
    return {};
}

} // namespace lib
