/*
 * Keeps one live profile per view label and ties the removal of its folder to the end of its use.
 * A first request picks the recorded generation or makes a new one, and later requests get the
 * same profile back. Pages are counted per profile; a wipe takes the profile out of the live table
 * at once, but deletes it only when that count has run out. The folder of a live profile is
 * removed last, after the profile object is gone.
 */
#include "shell/qt/separate_profiles.hpp"

#include "base/log.hpp"
#include "shell/qt/site_policy.hpp"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QSaveFile>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>

#include <algorithm>

namespace shell::qt {

namespace {

auto log() { return base::log::logger("orvane_shell"); }

const QString CURRENT = QStringLiteral("current");

QString label_root(const QString& root, const std::string& label) {
    return QDir(root).filePath(QStringLiteral("view-") + QString::fromStdString(label));
}

// Removes every entry of the folder but those named in `keep`.
void sweep(const QString& folder, const QStringList& keep = {}) {
    QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (keep.contains(entry.fileName())) {
            continue;
        }
        // A link to a folder is removed as a link; going into it would delete files outside this
        // folder.
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                 : QFile::remove(entry.filePath());
        if (!removed) {
            log()->warn("could not remove {}", entry.filePath().toStdString());
        }
    }
}

// The generation recorded as in use, when its folder is there.
std::optional<QString> recorded_generation(const QString& folder) {
    QFile file(QDir(folder).filePath(CURRENT));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QString name = QString::fromUtf8(file.read(64)).trimmed();
    // The name becomes part of a path, so only letters and digits pass: "../x" is refused, and the
    // caller then starts a new generation.
    const bool plain = !name.isEmpty() && name != CURRENT &&
                       std::all_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); });
    if (!plain || !QFileInfo(QDir(folder).filePath(name)).isDir()) {
        return std::nullopt;
    }
    return name;
}

// The folder is made before the record, and QSaveFile puts the record in place only on commit, so
// a failure on the way leaves no half-written name.
std::optional<QString> new_generation(const QString& folder) {
    // In base 36 a 64-bit number takes at most 13 letters and digits, so it passes the checks made
    // when the record is read back.
    const QString name = QString::number(QRandomGenerator::system()->generate64(), 36);
    if (!QDir().mkpath(QDir(folder).filePath(name))) {
        return std::nullopt;
    }
    QSaveFile file(QDir(folder).filePath(CURRENT));
    if (!file.open(QIODevice::WriteOnly) || file.write(name.toUtf8()) < 0 || !file.commit()) {
        return std::nullopt;
    }
    return name;
}

} // namespace

QWebEngineProfile*
SeparateProfiles::get(const std::string& label, const std::optional<QString>& root, const Make& make) {
    // Adds an empty entry for a new label; the reference stays valid while other labels are added,
    // as map entries do not move.
    Live& live = live_[label];
    if (live.profile != nullptr) {
        return live.profile;
    }
    std::optional<QString> generation;
    if (root) {
        const QString folder = label_root(*root, label);
        QDir().mkpath(folder);
        generation = recorded_generation(folder);
        if (!generation) {
            generation = new_generation(folder);
        }
        // Whatever else is there was left by a wiped profile (or an older layout): nobody uses it.
        sweep(folder, generation ? QStringList{*generation, CURRENT} : QStringList{});
    }
    // The generation is part of the storage name, so the profile made after a wipe does not share
    // a name with the old one, which may still be alive. Label "mail" with generation "k3f9" gives
    // "view-mail-k3f9"; without a generation it is "view-mail" and the profile has no folder.
    const QString storage = QStringLiteral("view-") + QString::fromStdString(label) +
                            (generation ? QStringLiteral("-") + *generation : QString());
    live.folder = root && generation
                      ? std::optional<QString>(QDir(label_root(*root, label)).filePath(*generation))
                      : std::nullopt;
    live.profile = make(storage, live.folder);
    // Reached once per profile, since later calls return above; a second connection would handle
    // each download twice.
    watch_downloads(live.profile);
    return live.profile;
}

// Call once per page: each call adds a user and a connection. The callback keeps `this`, so this
// object must outlive the tracked pages.
void SeparateProfiles::track(QWebEnginePage* page) {
    // Read now and captured, because the page can no longer be asked once it reports its
    // destruction.
    QWebEngineProfile* profile = page->profile();
    ++users_[profile];
    QObject::connect(page, &QObject::destroyed, [this, profile] {
        if (--users_[profile] > 0) {
            return;
        }
        // Entries at zero are erased, so being in the map means having pages, which is what wipe
        // tests.
        users_.erase(profile);
        if (auto it = retired_.find(profile); it != retired_.end()) {
            // Copied out first, as erasing the entry ends the life of the value it holds.
            auto folder = it->second;
            retired_.erase(it);
            retire(profile, std::move(folder));
        }
    });
}

void SeparateProfiles::wipe(const std::string& label, const std::optional<QString>& root) {
    // With generation "a1" live, the sweep below spares "a1" and removes the rest; "a1" itself
    // goes in retire's callback. With nothing live the name stays empty and nothing is spared.
    QString in_use; // the live profile's folder goes after the profile itself
    if (auto it = live_.find(label); it != live_.end()) {
        Live live = it->second;
        live_.erase(it);
        if (live.folder) {
            in_use = QFileInfo(*live.folder).fileName();
        }
        if (live.profile != nullptr) {
            if (users_.count(live.profile) != 0) {
                retired_[live.profile] = live.folder; // goes with its last page
            } else {
                retire(live.profile, live.folder);
            }
        }
    }
    if (root) {
        const QString folder = label_root(*root, label);
        // First the record, so that nothing left half removed counts as in use at the next start.
        QFile::remove(QDir(folder).filePath(CURRENT));
        sweep(folder, in_use.isEmpty() ? QStringList{} : QStringList{in_use});
    }
}

// Deletion waits for the event loop, and the folder is removed from the profile's destroyed
// signal, when the engine's profile has already been torn down and no longer writes there.
void SeparateProfiles::retire(QWebEngineProfile* profile, std::optional<QString> folder) {
    QObject::connect(profile, &QObject::destroyed, [folder] {
        if (folder && !QDir(*folder).removeRecursively()) {
            log()->warn("could not remove {}", folder->toStdString());
        }
    });
    profile->deleteLater();
}

// A tracked page that dies after this is harmless: its count starts again at 0, drops to -1 and is
// erased, and no retired entry is found.
void SeparateProfiles::clear() {
    live_.clear();
    users_.clear();
    retired_.clear();
}

} // namespace shell::qt
