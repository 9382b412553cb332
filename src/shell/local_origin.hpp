#pragma once

#include <string>
#include <string_view>

// The local origin the embedded pages are served from, and the scheme pages and injected site scripts
// navigate to when they ask the native side for something.
namespace shell {

inline constexpr std::string_view LOCAL_SCHEME = "orvane";
inline constexpr std::string_view LOCAL_HOST = "localhost";
inline constexpr std::string_view REQUEST_SCHEME = "orvane-desktop";

// The address of an embedded page ("overlay.html" → "orvane://localhost/overlay.html"); an address that
// already has a scheme is returned as it is.
std::string page_url(std::string_view path);

// True for an address of our local origin, that is a page served from the embedded assets.
bool is_local_url(std::string_view url);

} // namespace shell
