/*
 * Turns two build-time macros into constants the updater's settings take.
 */
#include "lib/context.hpp"

namespace lib {

extern const std::string_view UPDATE_ENDPOINT = ORVANE_UPDATE_ENDPOINT;
extern const std::string_view UPDATE_PUBLIC_KEY = ORVANE_UPDATE_PUBLIC_KEY;

} // namespace lib
