/*
 * Helpers that read the machine's environment and clock: a label naming this computer, the current
 * time in whole seconds, and an addition that stops at the top instead of wrapping.
 */
#include "api/device.hpp"

#include "base/text.hpp"

#include <boost/asio/ip/host_name.hpp>
#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <optional>

namespace api {

namespace {

// Set counts, even when empty; unset or not valid UTF-8 does not.
std::optional<std::string> host_variable(const char* name) {
    auto value = base::env_value(name);
    if (!value || !base::is_valid_utf8(*value)) {
        return std::nullopt;
    }
    return value;
}

std::string system_host_name() {
    // The error_code overload keeps a failed lookup from throwing; the failure becomes the fixed
    // name below.
    boost::system::error_code ec;
    std::string name = boost::asio::ip::host_name(ec);
    if (ec || name.empty()) {
        return "desktop";
    }
    return name;
}

} // namespace

std::string device_label() {
    std::optional<std::string> host = host_variable("HOSTNAME");
    if (!host) {
        host = host_variable("COMPUTERNAME");
    }
    return fmt::format("Orvane Desktop ({} {})", ORVANE_OS_FAMILY, host ? *host : system_host_name());
}

std::uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
    // number.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Compares b with the room left above a, so no wrapping sum is computed.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

} // namespace api
