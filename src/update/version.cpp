/*
 * Turns version text into a `Version` and ranks two of them. `parse_version` works from the right
 * end of the text: it cuts off the build part, then the pre-release, and what remains must be
 * three numbers. The comparison relies on the parser having refused leading zeros, so a `Version`
 * filled in by hand must keep to that rule as well.
 */
#include "update/version.hpp"

#include <charconv>
#include <tuple>

namespace update {

namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A numeric part: digits without a leading zero, within 64 bits.
bool read_number(std::string_view text, std::uint64_t& out) {
    // The digit check comes first because `from_chars` alone would stop at a stray character and
    // still report success. A value past 64 bits, such as 18446744073709551616, makes it report an
    // error, so the text is refused rather than wrapped.
    if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) {
        return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool is_identifier(std::string_view text) {
    return !text.empty() &&
           text.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
               std::string_view::npos;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and empty text gives one empty part, which the
// callers' checks then refuse. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_number = is_digits(a);
    const bool b_number = is_digits(b);
    if (a_number && b_number) {
        // Equal-length digit runs without leading zeros compare as text.
        if (a.size() != b.size()) {
            // With no leading zeros the longer run is the larger number, so "9" ranks below "10",
            // and runs too long for 64 bits still compare correctly.
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    if (a_number != b_number) {
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

} // namespace

base::Result<Version> parse_version(std::string_view text) {
    auto refuse = [&] { return base::failf("`{}` is not a semantic version", text); };
    Version version;
    std::string_view rest = text;
    // The build goes first because it may itself contain "-": in "1.2.3+a-b" the dash belongs to
    // the build and starts no pre-release.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        for (std::string_view part : split(build, '.')) {
            if (!is_identifier(part)) {
                return refuse();
            }
        }
        version.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (std::string_view part : split(rest.substr(dash + 1), '.')) {
            // Only pre-release numbers are refused for a leading zero; a build part such as "001"
            // passes.
            if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part.front() == '0')) {
                return refuse();
            }
            version.pre_release.emplace_back(part);
        }
        rest = rest.substr(0, dash);
    }
    const auto core = split(rest, '.');
    // The count is tested first, so the indexing below never reaches past the end of `core`.
    if (core.size() != 3 || !read_number(core[0], version.major) || !read_number(core[1], version.minor) ||
        !read_number(core[2], version.patch)) {
        return refuse();
    }
    return version;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        order != 0) {
        return order;
    }
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
        if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) {
            return order;
        }
    }
    // All shared identifiers are equal here, so the longer list ranks higher: "1.0.0-rc" is below
    // "1.0.0-rc.1".
    return a.pre_release.size() <=> b.pre_release.size();
}

bool is_newer(const Version& offered, const Version& running) { return compare(offered, running) > 0; }

} // namespace update
