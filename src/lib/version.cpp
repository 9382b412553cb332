/*
 * Defines the program's version text from ORVANE_VERSION, with external linkage.
 */
#include "lib/context.hpp"

namespace lib {

extern const std::string_view VERSION = ORVANE_VERSION;

} // namespace lib
