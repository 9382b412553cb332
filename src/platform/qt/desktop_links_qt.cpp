#include "base/durations.hpp"
#include "base/log.hpp"
#include "platform/desktop_links.hpp"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEvent>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <chrono>

namespace platform {

namespace {

auto log() { return base::log::logger("orvane_desktop_lib::platform"); }

class QtDesktopLinks final : public DesktopLinks {
  public:
    void open(const std::string& url) override {
        if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode))) {
            log()->warn("the desktop could not open {}", url);
        }
    }
};

bool is_input(QEvent::Type type) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

// Drops the keys and clicks that reach the question before the user can have read it: the question
// takes the keyboard focus when it appears, and what was typed or clicked for the page must not answer.
class FreshInputGuard final : public QObject {
  public:
    explicit FreshInputGuard(QWidget* box) : QObject(box), box_(box), guard_(base::durations().prompt_guard) {
        shown_.start();
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* target, QEvent* event) override {
        if (!is_input(event->type())) {
            return false;
        }
        if (std::chrono::milliseconds(shown_.elapsed()) >= guard_) {
            qApp->removeEventFilter(this);
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(target);
        if (widget == nullptr || (widget != box_ && !box_->isAncestorOf(widget))) {
            return false;
        }
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept(); // taken here: no shortcut of the dialog's fires for it either
        }
        return true;
    }

  private:
    QWidget* box_;
    std::chrono::milliseconds guard_;
    QElapsedTimer shown_;
};

// A window of its own, not modal: the site and the rest of the program go on while it waits. The
// buttons carry no mnemonics (a message box clicks a button at its letter, even without Alt), and
// Return, Space and Escape land on "Don't allow".
class QtPermissionPrompt final : public PermissionPrompt {
  public:
    void
    ask(const std::string& site, const std::string& permission, std::function<void(bool)> answer) override {
        auto* box = new QMessageBox();
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowTitle(QStringLiteral("Orvane permission"));
        box->setTextFormat(Qt::PlainText); // the site's name is not ours to format
        box->setIcon(QMessageBox::Question);
        box->setText(QStringLiteral("%1 asks to use %2.")
                         .arg(QString::fromStdString(site), QString::fromStdString(permission)));
        box->setInformativeText(QStringLiteral("Your answer is kept until you sign out."));
        QPushButton* allow = box->addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
        QPushButton* refuse = box->addButton(QStringLiteral("Don't allow"), QMessageBox::RejectRole);
        box->setDefaultButton(refuse);
        box->setEscapeButton(refuse);
        auto shared = std::make_shared<std::function<void(bool)>>(std::move(answer));
        QObject::connect(box, &QMessageBox::finished, box, [box, allow, shared](int) {
            if (*shared) {
                auto told = std::move(*shared);
                *shared = nullptr;
                told(box->clickedButton() == allow);
            }
        });
        // Closed without a button (the window manager's close): no.
        QObject::connect(box, &QObject::destroyed, [shared] {
            if (*shared) {
                auto told = std::move(*shared);
                *shared = nullptr;
                told(false);
            }
        });
        new FreshInputGuard(box);
        box->open();
    }
};

} // namespace

std::shared_ptr<DesktopLinks> make_desktop_links() { return std::make_shared<QtDesktopLinks>(); }
std::shared_ptr<PermissionPrompt> make_permission_prompt() { return std::make_shared<QtPermissionPrompt>(); }

} // namespace platform
