#include "shell/qt/site_policy.hpp"

#include "base/log.hpp"
#include "shell/download_name.hpp"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QStandardPaths>
#include <QtWebEngineCore/QWebEngineDownloadRequest>
#include <QtWebEngineCore/QWebEngineNewWindowRequest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineSettings>

#include <memory>
#include <set>

namespace shell::qt {

namespace {

auto log() { return base::log::logger("orvane_shell"); }

// The view's handlers, kept by its page.
class SitePolicy final : public QObject {
  public:
    SitePolicy(QWebEnginePage* page, const ViewSpec& plan)
        : QObject(page), on_new_window(plan.on_new_window), on_download(plan.on_download),
          on_permission(plan.on_permission) {}

    std::function<void(const std::string&)> on_new_window;
    std::function<void(const DownloadEnd&)> on_download;
    std::function<void(const std::string&, SitePermission, std::function<void(bool)>)> on_permission;
};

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
    case QWebEnginePage::DesktopAudioVideoCapture:
        return SitePermission::Screen;
    }
    return SitePermission::Screen;
}

SitePolicy* policy_of(QWebEnginePage* page) {
    return page != nullptr ? page->findChild<SitePolicy*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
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
    // Not adopted: the engine drops the new page, and the handler decides where the address goes.
    QObject::connect(page, &QWebEnginePage::newWindowRequested, policy,
                     [policy](QWebEngineNewWindowRequest& request) {
                         if (policy->on_new_window) {
                             policy->on_new_window(text(request.requestedUrl()));
                         }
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
    // Names handed out to downloads still under way, which have no file yet.
    auto pending = std::make_shared<std::set<QString>>();
    QObject::connect(
        profile, &QWebEngineProfile::downloadRequested, profile,
        [pending](QWebEngineDownloadRequest* download) {
            QPointer<SitePolicy> policy = policy_of(download->page());
            if (!policy) {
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
            const QDir dir(*folder);
            const std::string wanted = download_file_name(download->suggestedFileName().toStdString());
            const QString name =
                QString::fromStdString(unique_file_name(wanted, [&](const std::string& candidate) {
                    const QString file = QString::fromStdString(candidate);
                    return pending->count(dir.filePath(file)) != 0 ||
                           QFileInfo(dir.filePath(file)).exists() ||
                           QFileInfo(dir.filePath(file)).isSymLink();
                }));
            const QString path = dir.filePath(name);
            pending->insert(path);
            download->setDownloadDirectory(*folder);
            download->setDownloadFileName(name);
            QObject::connect(
                download, &QWebEngineDownloadRequest::isFinishedChanged, download,
                [download, policy, pending, path] {
                    if (!download->isFinished()) {
                        return;
                    }
                    pending->erase(path);
                    const bool saved = download->state() == QWebEngineDownloadRequest::DownloadCompleted;
                    if (!saved) {
                        log()->warn("a download to {} failed: {}", path.toStdString(),
                                    download->interruptReasonString().toStdString());
                    }
                    if (policy && policy->on_download) {
                        policy->on_download(
                            {saved, path.toStdString(),
                             saved ? std::string() : download->interruptReasonString().toStdString()});
                    }
                });
            download->accept();
        });
}

} // namespace shell::qt
