#pragma once

#include <string_view>

// The two scripts injected into the service's site (sign_out_watcher.js and theme_reporter.js, compiled
// in). Each is a function expression that takes the site's origin; call it with a string literal.
namespace webapp {

std::string_view sign_out_watcher();
std::string_view theme_reporter();

} // namespace webapp
