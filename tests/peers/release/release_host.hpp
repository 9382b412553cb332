#pragma once

#include "release/signing_key.hpp"
#include "service/fake_service.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A loopback stand-in for the release host: the update manifest and the packages it names, each
// signed with a key made for the run as the release tooling signs (the trusted comment naming the
// version and the platform), served as a host may serve them (with or without a length, slowly,
// stalling, failing, tampered with). Every method may be called from any thread.
namespace fake {

inline constexpr std::string_view MANIFEST_PATH =
    "/Brindlecode/orvane-releases/releases/latest/download/latest.json";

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
    // Serves this reply for the manifest from now on.
    void answer_manifest(Reply reply);

    std::vector<Request> manifest_requests() const;
    std::vector<Request> package_requests(const std::string& version) const;

    FakeService& server() { return server_; }

  private:
    std::string base() const;

    SigningKey key_;
    FakeService server_;
    std::string public_base_;
};

} // namespace fake
