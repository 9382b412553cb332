#include "shell/qt/site_policy.hpp"

#include "base/durations.hpp"
#include "shell/download_name.hpp"
#include "shell/qt/page.hpp"

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtWebEngineCore/QWebEngineDownloadRequest>
#include <QtWebEngineCore/QWebEngineNewWindowRequest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlRequestInfo>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>

#include <filesystem>
#include <memory>

namespace shell::qt {

namespace {

// The view's handlers, kept by its page.
class SitePolicy final : public QObject {
  public:
    SitePolicy(QWebEnginePage* page, const ViewSpec& plan)
        : QObject(page), on_new_window(plan.on_new_window), may_download(plan.may_download),
          on_download(plan.on_download), on_permission(plan.on_permission) {}

    std::function<void(const NewWindowRequest&)> on_new_window;
    std::function<bool(const NavigationRequest&)> may_download;
    std::function<void(const DownloadEnd&)> on_download;
    std::function<void(const std::string&, SitePermission, std::function<void(bool)>)> on_permission;
};

// Learns which origin's document asked for a new window. The engine's new page is taken into a page of
// this probe's, whose first request shows its initiator here and is blocked: nothing loads, nothing is
// sent. Told once, with an empty origin when no request came in time; the probe then goes.
class OpenerProbe final : public QWebEngineUrlRequestInterceptor {
  public:
    OpenerProbe(QWebEnginePage* page, std::function<void(std::string)> told)
        : QWebEngineUrlRequestInterceptor(page), page_(page), told_(std::move(told)) {
        QTimer::singleShot(base::durations().opener_probe, this, [this] { tell({}); });
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        info.block(true);
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) {
            const QUrl initiator = info.initiator();
            tell(initiator.isEmpty() ? std::string() : initiator.toString(QUrl::FullyEncoded).toStdString());
        }
    }

  private:
    void tell(std::string opener) {
        if (!told_) {
            return;
        }
        auto told = std::move(told_);
        told_ = nullptr;
        // Not from inside the engine's call: the page (and this, its child) goes after it returns.
        QMetaObject::invokeMethod(
            page_->parent(), [told = std::move(told), opener = std::move(opener)] { told(opener); },
            Qt::QueuedConnection);
        page_->deleteLater();
    }

    QWebEnginePage* page_;
    std::function<void(std::string)> told_;
};

bool web_address(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

SitePermission permission_of(QWebEnginePage::Feature feature) {
    switch (feature) {
    case QWebEnginePage::Notifications:
        return SitePermission::Notifications;
    case QWebEnginePage::Geolocation:
        return SitePermission::Location;
    case QWebEnginePage::MediaAudioCapture:
        return SitePermission::Microphone;
    case QWebEnginePage::MediaVideoCapture:
        return SitePermission::Camera;
    case QWebEnginePage::MediaAudioVideoCapture:
        return SitePermission::MicrophoneAndCamera;
    case QWebEnginePage::MouseLock:
        return SitePermission::PointerLock;
    case QWebEnginePage::DesktopVideoCapture:
        return SitePermission::Screen;
    case QWebEnginePage::DesktopAudioVideoCapture:
        return SitePermission::ScreenWithSound;
    }
    return SitePermission::Screen;
}

// By its C++ type: a class without Q_OBJECT has QObject's meta-object, so findChild would take any child.
SitePolicy* policy_of(QWebEnginePage* page) {
    if (page == nullptr) {
        return nullptr;
    }
    for (QObject* child : page->children()) {
        if (auto* policy = dynamic_cast<SitePolicy*>(child)) {
            return policy;
        }
    }
    return nullptr;
}

std::string text(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

// The user's download folder (XDG_DOWNLOAD_DIR on Linux), made when it is missing.
std::optional<QString> download_folder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        return std::nullopt;
    }
    return QDir(folder).canonicalPath();
}

} // namespace

void attach_site_policy(QWebEnginePage* page, const ViewSpec& plan) {
    auto* policy = new SitePolicy(page, plan);
    // Another scheme reaches the navigation handler only from a user's click (the handler refuses it or
    // hands it to the desktop itself); without one the engine refuses it.
    page->settings()->setUnknownUrlSchemePolicy(
        QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
    // Never adopted into a view: the engine's new page is dropped (or probed, then dropped), and the
    // handler decides where the address goes.
    QObject::connect(page, &QWebEnginePage::newWindowRequested, policy,
                     [policy, page](QWebEngineNewWindowRequest& request) {
                         if (!policy->on_new_window) {
                             return;
                         }
                         NewWindowRequest asked{text(request.requestedUrl()), request.isUserInitiated(), {}};
                         if (!asked.user_initiated || !web_address(request.requestedUrl())) {
                             policy->on_new_window(asked);
                             return;
                         }
                         auto* probe = new QWebEnginePage(page->profile(), policy);
                         auto* watch = new OpenerProbe(probe, [policy = QPointer<SitePolicy>(policy),
                                                               asked](std::string opener) mutable {
                             asked.opener = std::move(opener);
                             if (policy && policy->on_new_window) {
                                 policy->on_new_window(asked);
                             }
                         });
                         request.openIn(probe);
                         // Only now: a page's interceptor goes with the engine's page it holds, which
                         // the adoption replaced, and the new page's first request is still to come.
                         probe->setUrlRequestInterceptor(watch);
                     });
    QPointer<QWebEnginePage> guard(page);
    QObject::connect(
        page, &QWebEnginePage::featurePermissionRequested, policy,
        [policy, guard](const QUrl& origin, QWebEnginePage::Feature feature) {
            auto answer = [guard, origin, feature](bool allowed) {
                if (guard) {
                    guard->setFeaturePermission(origin, feature,
                                                allowed ? QWebEnginePage::PermissionGrantedByUser
                                                        : QWebEnginePage::PermissionDeniedByUser);
                }
            };
            if (!policy->on_permission) {
                answer(false);
                return;
            }
            policy->on_permission(text(origin.adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                                       QUrl::RemoveFragment | QUrl::RemoveUserInfo)),
                                  permission_of(feature), std::move(answer));
        });
}

void watch_downloads(QWebEngineProfile* profile) {
    QObject::connect(
        profile, &QWebEngineProfile::downloadRequested, profile, [](QWebEngineDownloadRequest* download) {
            QPointer<SitePolicy> policy = policy_of(download->page());
            auto* page = dynamic_cast<Page*>(download->page());
            if (!policy || page == nullptr) {
                download->cancel();
                return;
            }
            // What the page's requests told of the one that asked; nothing trusted when none did.
            NavigationRequest asked = page->request_facts(download->url()).value_or(NavigationRequest{});
            asked.url = text(download->url());
            if (!policy->may_download || !policy->may_download(asked)) {
                download->cancel();
                return;
            }
            auto folder = download_folder();
            if (!folder) {
                download->cancel();
                if (policy->on_download) {
                    policy->on_download({false, {}, "there is no download folder"});
                }
                return;
            }
            // The engine writes "<working>.download", then renames it to "<working>".
            auto plan = std::make_shared<DownloadPlan>(plan_download(
                utf8_path(folder->toStdString()), download->suggestedFileName().toStdString(), ".download"));
            download->setDownloadDirectory(*folder);
            download->setDownloadFileName(QString::fromStdString(plan->working));
            QObject::connect(
                download, &QWebEngineDownloadRequest::isFinishedChanged, download, [download, policy, plan] {
                    if (!download->isFinished()) {
                        return;
                    }
                    const bool completed = download->state() == QWebEngineDownloadRequest::DownloadCompleted;
                    const DownloadEnd end = end_download(
                        *plan, completed ? std::nullopt
                                         : std::optional(download->interruptReasonString().toStdString()));
                    if (policy && policy->on_download) {
                        policy->on_download(end);
                    }
                });
            download->accept();
        });
}

} // namespace shell::qt
