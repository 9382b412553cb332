#include "base/log.hpp"
#include "platform/desktop_links.hpp"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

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

// A window of its own, not modal: the site and the rest of the program go on while it waits.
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
        QPushButton* allow = box->addButton(QStringLiteral("&Allow"), QMessageBox::AcceptRole);
        QPushButton* refuse = box->addButton(QStringLiteral("&Don't allow"), QMessageBox::RejectRole);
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
        box->open();
    }
};

} // namespace

std::shared_ptr<DesktopLinks> make_desktop_links() { return std::make_shared<QtDesktopLinks>(); }
std::shared_ptr<PermissionPrompt> make_permission_prompt() { return std::make_shared<QtPermissionPrompt>(); }

} // namespace platform
