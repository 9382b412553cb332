#pragma once

#include "base/error.hpp"
#include "shell/context.hpp"

#include <memory>
#include <string_view>
#include <vector>

// The build-time configuration record the application is built from.
namespace lib {

inline constexpr std::string_view PRODUCT_NAME = "Orvane";
// The version the program calls itself: the project's, defined in version.cpp, unless the program's own
// sources define it (orvane_program_version), so that a second build of another version only links anew.
extern const std::string_view VERSION;
inline constexpr std::string_view IDENTIFIER = "ai.orvane.desktop";
// The pages reach their own origin and nothing else: their channel to the native side is the web
// engine's own transport, which needs no connection source, so none is named.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; media-src 'self' blob:; "
    "connect-src 'none'";
// The release host's manifest, and the minisign public key every update package must be signed with
// (base64 of the key file): the build options ORVANE_UPDATE_ENDPOINT and ORVANE_UPDATE_PUBLIC_KEY, defined
// in release.cpp. A test program that defines them in a source of its own carries its own host and key:
// the library's definitions are then never linked.
extern const std::string_view UPDATE_ENDPOINT;
extern const std::string_view UPDATE_PUBLIC_KEY;

// The framework operations each window or view of ours may call. Pages of the service's site get none.
std::vector<shell::Grant> window_grants();

// The finished record from the embedded asset table. Fails only on a value that cannot stand (a version
// that is no semantic version, a missing table).
[[nodiscard]] base::Result<shell::Context> generate_context(std::shared_ptr<const shell::AssetTable> assets);

// The body of the configuration thread.
[[nodiscard]] base::Result<shell::Context> build_context(std::shared_ptr<const shell::AssetTable> assets);

} // namespace lib
