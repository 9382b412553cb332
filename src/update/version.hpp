#pragma once

#include "base/error.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Semantic versions (semver.org 2.0), as release manifests and the program's own version are written.
namespace update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release; // dot-separated identifiers after "-"
    std::string build;                    // after "+"; plays no part in precedence
};

// "1.2.3", "1.2.3-rc.1", "1.2.3+build.5"; fails with "`…` is not a semantic version".
[[nodiscard]] base::Result<Version> parse_version(std::string_view text);

// Precedence: numbers first, a pre-release below its release, build metadata ignored.
std::strong_ordering compare(const Version& a, const Version& b);

// True when `offered` is a strictly greater version than `running`. Only such a version is an update:
// an equal or older one (a rollback to an old signed package) never is.
bool is_newer(const Version& offered, const Version& running);

} // namespace update
