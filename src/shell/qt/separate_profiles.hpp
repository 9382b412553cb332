#pragma once

#include <QtCore/QString>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QWebEnginePage;
class QWebEngineProfile;

namespace shell::qt {

// The profiles of views with browsing data of their own, one per view label for the process, and their
// folders: <root>/view-<label>/<generation>/, the generation in use named by the file `current` beside
// it. Wiping a label drops its live profile once no page uses it and removes every folder, so the next
// view of that label starts empty. Main thread.
class SeparateProfiles {
  public:
    // Makes a profile with the storage name, in the folder (or off the record when there is none).
    using Make =
        std::function<QWebEngineProfile*(const QString& storage_name, std::optional<QString> folder)>;

    // The label's live profile, made when there is none. `root` is where the engine's data lives, if
    // anywhere.
    QWebEngineProfile* get(const std::string& label, const std::optional<QString>& root, const Make& make);
    // Counts the page as a user of its profile until it is destroyed.
    void track(QWebEnginePage* page);
    // Forgets the label's profile and removes its data on disk; the live profile goes once its last page has.
    void wipe(const std::string& label, const std::optional<QString>& root);
    // Forgets every profile (their owner deletes them).
    void clear();

  private:
    struct Live {
        QWebEngineProfile* profile = nullptr;
        std::optional<QString> folder;
    };
    void retire(QWebEngineProfile* profile, std::optional<QString> folder);

    std::map<std::string, Live> live_;
    std::map<QWebEngineProfile*, int> users_;
    std::map<QWebEngineProfile*, std::optional<QString>> retired_;
};

} // namespace shell::qt
