#pragma once

#include "release/signing_key.hpp"
#include "service/fake_service.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A loopback stand-in for the release host: the update manifest and the packages it names, served as a
// host may serve them (with or without a length, slowly, stalling, failing, tampered with). The release
// is one that scripts/release made (`serve`), or, for the updater's own tests, one the host signs itself
// with a key made for the run, as the release tooling signs but for the faults a test asks for
// (`publish`). Every method may be called from any thread.
namespace fake {

inline constexpr std::string_view MANIFEST_PATH =
    "/Brindlecode/orvane-releases/releases/latest/download/latest.json";

// A package and how the host serves it.
struct Package {
    std::string bytes;
    std::string platform = ORVANE_OS_FAMILY "-x86_64"; // the key of this build's own system
    SigningKey::Faults signature_faults{};
    // Signed in place of the release tooling's comment for this release (`release_comment`).
    std::optional<std::string> trusted_comment{};
    bool tampered = false;                  // one byte differs from what was signed
    bool announce_length = true;            // Content-Length, else the body ends with the connection
    std::optional<std::size_t> announced{}; // the length announced, when not the package's own
    std::size_t pause_after = 0;            // bytes sent before `pause`
    std::chrono::milliseconds pause{0};
    // After the pause, the rest in pieces of this many bytes, one each `trickle_every`.
    std::size_t trickle_bytes = 0;
    std::chrono::milliseconds trickle_every{0};
    std::optional<int> failing_status{}; // answered with this status and no package
    bool redirected = false;             // reached through a 302 to another path
};

// A release as scripts/release made it: its manifest as written, and each package it names.
struct MadeRelease {
    struct Entry {
        std::string platform;
        std::string url;
        std::string signature;
        std::string bytes;
    };
    std::string manifest;
    std::vector<Entry> packages;

    // The release in `folder`: latest.json and the files its addresses end in. Throws when it is not
    // there whole.
    static MadeRelease read(const std::filesystem::path& folder);
    // This release's manifest offering the packages and signatures of `other` in its own: what a host
    // that swapped the files would serve.
    MadeRelease offering_packages_of(const MadeRelease& other) const;
};

// The trusted comment the release tooling signs into a package's signature: what release it is.
std::string release_comment(const std::string& version, const std::string& platform);

struct Published {
    std::string version;
    std::optional<std::string> notes = "Faster start-up.\nFixes the shortcut on some keyboards.";
    std::string pub_date = "2026-01-01T00:00:00Z";
    Package package;
};

class ReleaseHost {
  public:
    explicit ReleaseHost(std::uint16_t port = 0, const std::string& address = "127.0.0.1");
    // The host signs with this key (a fresh one unless given).
    ReleaseHost(SigningKey key, std::uint16_t port, const std::string& address);

    const SigningKey& key() const { return key_; }
    std::string endpoint() const; // the manifest's address
    std::string package_url(const std::string& version) const;
    // Where clients reach the host from now on (a TLS front's address), which the manifest's package
    // addresses and `endpoint` name; its own server's plain address until then.
    void set_public_base(std::string base);

    // Serves a manifest offering this release, and its package, from now on.
    void publish(const Published& release);
    // Serves a release that scripts/release made, its manifest as it was written and its packages at
    // the addresses the manifest names (their paths on this host), from now on; each package as
    // `served_as` says how (its bytes, platform and signature are the release's own).
    void serve(const MadeRelease& release, const Package& served_as = {});
    // Serves this reply for the manifest from now on.
    void answer_manifest(Reply reply);

    std::vector<Request> manifest_requests() const;
    std::vector<Request> package_requests(const std::string& version) const;

    FakeService& server() { return server_; }

  private:
    std::string base() const;
    void serve_package(const std::string& path, std::string bytes, const Package& served_as);

    SigningKey key_;
    FakeService server_;
    std::string public_base_;
};

} // namespace fake
