#pragma once

#include <functional>
#include <string>
#include <string_view>

// The names downloads of a site are saved under: never a path, never hidden, never outside the folder.
namespace shell {

// The file name for a download the site names `suggested` (UTF-8): its last path part, with control
// characters and those file systems refuse replaced, the bidirectional controls that could show it under
// another extension dropped, leading dots and spaces and trailing dots and spaces dropped, a name Windows
// reserves for a device ("CON", "nul .txt", "CONIN$", "COM¹"...) prefixed, at most 200 bytes (the
// extension kept); "download" when nothing is left.
std::string download_file_name(std::string_view suggested);

// `name` when `taken` says no file has it, else "stem (2).ext", "stem (3).ext"... the first free one.
std::string unique_file_name(const std::string& name, const std::function<bool(const std::string&)>& taken);

} // namespace shell
