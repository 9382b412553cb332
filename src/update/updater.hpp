#pragma once

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "platform/update_installer.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Our updater: the release manifest, the package's download and its signature, and the install.
namespace update {

// This platform's entry in the manifest's "platforms" ("linux-x86_64", "windows-x86_64").
inline constexpr std::string_view PLATFORM = ORVANE_UPDATE_PLATFORM;
// Far above any real package; a host that sends more is cut off.
inline constexpr std::size_t MAX_PACKAGE_BYTES = std::size_t{512} << 20;
// A package download that brings less than this, on average over durations().update_stall, has stalled.
inline constexpr std::uint32_t STALL_RATE = 1024; // bytes a second
// The slowest pace a whole download is waited out at: it may take as long as its announced length needs
// at this rate, at least durations().update_download_floor and at most durations().update_download_ceiling.
inline constexpr std::uint32_t SLOWEST_RATE = 16 * 1024; // bytes a second
// The most of a package held in memory while the disk is behind the host: past it, the transfer waits.
inline constexpr std::size_t WRITE_BUFFER_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{1} << 20;

// The update the manifest offers. The program reads `version`, `current_version` and `body`; the rest
// is what the download and its check need, handed back untouched.
struct Release {
    std::string version;             // the offered version
    std::string current_version;     // the running version, as the updater saw it
    std::optional<std::string> body; // the release notes; text from outside, never markup
    std::optional<std::string> date; // "pub_date", as written
    std::string url;                 // the package
    std::string signature;           // the package's minisign signature, in base64
};

// What an updater is made from: the build's endpoint and key, the running version, this platform.
struct UpdaterSettings {
    std::string endpoint;
    std::string public_key; // base64 of the minisign public-key file
    std::string current_version;
    std::string platform = std::string(PLATFORM);
    std::size_t max_package_bytes = MAX_PACKAGE_BYTES;
    std::shared_ptr<platform::UpdateInstaller> installer;
};

// A failure of the download or the install; `permission_denied` when the system refused us the right
// to install (a folder we may not write, an elevation the user declined).
struct UpdaterError {
    base::Error error;
    bool permission_denied = false;
};

class Updater {
  public:
    // Fails when the settings cannot serve: a key that does not read, a running version that is no
    // semantic version, an endpoint that is no http or https address, no installer.
    [[nodiscard]] static base::Result<Updater> create(UpdaterSettings settings);

    // Fetches the manifest (under `durations().update_check`) and gives the release it offers for this
    // platform when its version is strictly greater than the running one; nothing otherwise. Redirects
    // are followed; from an https endpoint, every address must be https.
    base::Task<base::Result<std::optional<Release>>> check() const;

    // `length` of each piece as it arrives and the total the host announced (Content-Length), if any.
    using OnPiece = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

    // Downloads the package into a file the installer stages, at most `max_package_bytes` and no more than
    // it announced, calling `on_piece` for every piece on the awaiting task. The file is staged, written
    // and finished on `disk` (the run time's blocking pool), so that a slow disk holds up neither the
    // transport thread that every request of the program shares nor a worker; while it is behind, the
    // transfer waits (WRITE_BUFFER_BYTES). It fails as stalled when the host brings less than STALL_RATE
    // on average over `durations().update_stall` (time the transfer waits for the disk is not counted),
    // and as too slow when it outlasts its whole limit (the announced length at SLOWEST_RATE, at least
    // the floor and at most the ceiling). Gives the finished file, not yet checked; nothing is kept on
    // failure.
    base::Task<tl::expected<std::unique_ptr<platform::StagedPackage>, UpdaterError>>
    download(Release release, OnPiece on_piece, base::asio::thread_pool& disk) const;

    // Checks the downloaded file, read back from the disk, against the release's signature, whose trusted
    // comment must name the release's version and this platform (`trusted_comment`).
    [[nodiscard]] base::Result<void> verify(const Release& release, platform::StagedPackage& package) const;

    // Hands the checked file to the platform's installer (see platform::UpdateInstaller): on Linux it
    // returns and the caller restarts; on Windows the process ends.
    [[nodiscard]] tl::expected<void, UpdaterError> install(platform::StagedPackage& package) const;

  private:
    Updater(UpdaterSettings settings, minisign::PublicKey key, Version running, bool https_only)
        : settings_(std::move(settings)), key_(key), running_(std::move(running)), https_only_(https_only) {}

    UpdaterSettings settings_;
    minisign::PublicKey key_;
    Version running_;
    bool https_only_;
};

// The trusted comment that the release tooling signs into every package's minisign signature, naming
// the release it is: "version:0.1.18 platform:linux-x86_64", that is the manifest's "version" exactly as
// written there and the package's key in "platforms", separated by one space (minisign's `-t`). A package
// whose signed comment differs in any way is refused, so a manifest cannot offer an older, genuinely
// signed package under a newer version, nor one platform's package for another.
std::string trusted_comment(std::string_view version, std::string_view platform);

// Reads a manifest: the release for `platform` when its version is strictly greater than `running`,
// nothing when it is not or when the manifest has no entry for the platform. Fails under "reading the
// release manifest".
[[nodiscard]] base::Result<std::optional<Release>> read_manifest(std::string_view body,
                                                                 std::string_view platform,
                                                                 const Version& running,
                                                                 std::string_view running_text);

} // namespace update
