#pragma once

#include <cstdint>
#include <string>

namespace api {

// The device name sent at sign-in and with history uploads: "Orvane Desktop (<os family> <host>)" (the family
// set by the build: "linux", "windows"), the host being "HOSTNAME" when set and valid UTF-8 (even empty),
// else "COMPUTERNAME" on the same terms, else the system's host name, else "desktop".
std::string device_label();

// Whole seconds since 1970-01-01 00:00:00 UTC by the system clock; 0 when it reads earlier.
std::uint64_t unix_now();

// a + b, or the largest value when the sum does not fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

} // namespace api
