/*
 * Builds a tray icon with its menu and turns Qt's signals into the plan's callbacks. create_tray()
 * wires everything once and returns a QtTray, which keeps pointers to the menu actions but owns
 * neither icon nor menu, so dropping the handle leaves the icon in place. After that, events flow
 * from Qt to the callbacks, and label changes flow back through set_label(), which posts them to
 * the main thread.
 */
#include "shell/qt/tray.hpp"

#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include <map>
#include <string>

namespace shell::qt {

namespace {

// Takes the length from the view, so the bytes need no terminating zero.
QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Qt reports finished gestures, not presses, so each event carries ButtonState::Up. Context and
// Unknown both leave the switch and count as a right click.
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

class QtTray final : public Tray {
  public:
    QtTray(App& app,
           std::map<std::string, QPointer<QAction>> items,
           bool area,
           std::optional<std::string> icon_error)
        : app_(app), items_(std::move(items)), area_(area), icon_error_(std::move(icon_error)) {}

    // May be called off the main thread: the map is const after construction and the text is set
    // in a posted call. An unknown item fails at once, while success means that the change was
    // queued, not that it shows yet.
    base::Result<void> set_label(const std::string& item, std::string label) override {
        auto it = items_.find(item);
        if (it == items_.end()) {
            return base::failf("the tray menu has no item `{}`", item);
        }
        if (!app_.post_main([action = it->second, label = std::move(label)] {
                // Null once the menu has been deleted, which can happen between the post and this
                // call.
                if (action) {
                    action->setText(text(label));
                }
            })) {
            return base::fail("the event loop has ended");
        }
        return {};
    }

    bool has_notification_area() const override { return area_; }
    std::optional<std::string> icon_error() const override { return icon_error_; }

  private:
    App& app_;
    const std::map<std::string, QPointer<QAction>> items_; // the actions are read on the main thread only
    const bool area_;
    const std::optional<std::string> icon_error_;
};

} // namespace

base::Result<std::shared_ptr<Tray>> create_tray(App& app, TraySpec plan) {
    if (qApp == nullptr) {
        return base::fail("the tray needs the application's event loop");
    }
    // The menu has no widget parent; it goes with the icon, which goes with the application.
    auto* menu = new QMenu();
    std::map<std::string, QPointer<QAction>> items;
    // Shared, so that all menu actions call one and the same function object instead of a copy
    // each.
    auto on_menu = std::make_shared<std::function<void(const std::string&)>>(std::move(plan.on_menu_event));
    for (const auto& entry : plan.menu) {
        // An empty id marks a separator; its label is ignored and set_label() cannot find it.
        if (entry.id.empty()) {
            menu->addSeparator();
            continue;
        }
        auto* action = menu->addAction(text(entry.label));
        action->setEnabled(true);
        QObject::connect(action, &QAction::triggered, action, [on_menu, id = entry.id] {
            if (*on_menu) {
                (*on_menu)(id);
            }
        });
        // If an id occurs twice, both actions stay in the menu and report it, but set_label()
        // reaches just the later one.
        items[entry.id] = action;
    }

    QPixmap pixmap;
    std::optional<std::string> icon_error;
    QIcon image;
    // The format is fixed to PNG, so an image of another kind fails here too. Failure does not
    // stop the tray: the application's icon stands in and icon_error() tells why.
    if (pixmap.loadFromData(reinterpret_cast<const uchar*>(plan.icon_png.data()),
                            static_cast<uint>(plan.icon_png.size()), "PNG")) {
        image = QIcon(pixmap);
    } else {
        icon_error = "the embedded artwork is not a PNG image";
        image = QApplication::windowIcon();
    }

    auto* icon = new QSystemTrayIcon(image, qApp);
    icon->setObjectName(text(plan.id));
    icon->setToolTip(text(plan.tooltip));
    icon->setContextMenu(menu); // opens on the platform's menu gesture, never on a left click
    QObject::connect(icon, &QObject::destroyed, [menu] { delete menu; });
    QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                     [on_icon = std::move(plan.on_icon_event)](QSystemTrayIcon::ActivationReason reason) {
                         if (on_icon) {
                             on_icon(icon_event(reason));
                         }
                     });
    icon->show();
    // Availability is sampled once, here; has_notification_area() keeps this answer even if the
    // desktop changes later.
    return std::make_shared<QtTray>(app, std::move(items), QSystemTrayIcon::isSystemTrayAvailable(),
                                    std::move(icon_error));
}

} // namespace shell::qt
