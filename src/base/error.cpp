/*
 * Builds the full text of an error from its stored messages.
 */
#include "base/error.hpp"

namespace base {

std::string Error::chain() const {
    std::string out;
    // Phrases are appended as the error travels up, so walking backwards turns "refused",
    // "connecting" into "connecting: refused".
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
        if (!out.empty()) {
            out += ": ";
        }
        out += *it;
    }
    return out;
}

} // namespace base
