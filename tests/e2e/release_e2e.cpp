// The end-to-end programs' release host and key: the host a test names in ORVANE_E2E_RELEASE_HOST
// (http://ADDRESS:PORT), so that runs side by side each serve a port of their own, and the key made for
// this build's tests.
#include "lib/context.hpp"

#include <cstdlib>
#include <string>

namespace lib {

namespace {

const std::string endpoint = [] {
    const char* host = std::getenv("ORVANE_E2E_RELEASE_HOST");
    return std::string(host != nullptr ? host : ORVANE_E2E_DEFAULT_HOST) +
           "/Brindlecode/orvane-releases/releases/latest/download/latest.json";
}();

} // namespace

extern const std::string_view UPDATE_ENDPOINT = endpoint;
extern const std::string_view UPDATE_PUBLIC_KEY = ORVANE_TEST_RELEASE_PUBLIC_KEY;

} // namespace lib
