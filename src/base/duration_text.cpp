/*
 * Prints durations below one second in whole milliseconds, negative ones of whatever size
 * included, and longer ones in seconds.
 */
#include "base/duration_text.hpp"

#include <fmt/format.h>

namespace base {

std::string short_form(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms == 0) {
        return "0ns";
    }
    if (ms < 1000) {
        return fmt::format("{}ms", ms);
    }
    std::string text = fmt::format("{}", ms / 1000);
    if (const auto fraction = ms % 1000; fraction != 0) {
        std::string digits = fmt::format("{:03}", fraction);
        // 1200 leaves "200", cut to "2"; the fraction is not zero here, so a digit remains.
        digits.erase(digits.find_last_not_of('0') + 1);
        text += '.' + digits;
    }
    return text + 's';
}

} // namespace base
