#pragma once

#include "base/error.hpp"
#include "base/path_text.hpp"
#include "shell/app.hpp"

#include <filesystem>
#include <functional>
#include <optional>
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

using base::utf8_path;
using base::utf8_text;

// A download under way. The engine writes it under a working name of its own in the folder, one that no
// file had and no one could guess, and it takes its name only once it is whole (settle_download): a file
// the user makes under that name meanwhile is never replaced. `engine_suffix` is what the engine adds to
// the name it is given while it writes (Qt WebEngine: ".download").
struct DownloadPlan {
    std::filesystem::path folder;
    std::string name;    // download_file_name of the site's suggestion: what it is to be called
    std::string working; // the file name the engine is told to write: "<name>.<16 hex digits>"
    std::string engine_suffix;
};
DownloadPlan
plan_download(std::filesystem::path folder, std::string_view suggested, std::string engine_suffix);

// Whether anything (a file, a folder, a link, even a broken one) has the name in the plan's folder, or
// the name with the engine's suffix: a name whose working file is there is another download's.
bool download_name_taken(const DownloadPlan& plan, const std::string& name);

// Gives the finished working file the first free form of the plan's name, as the folder is now
// ("report.txt", else "report (2).txt"...), in one step that never replaces anything. The path it took;
// on failure the working file stays as the engine left it. Blocks on the file system.
[[nodiscard]] base::Result<std::filesystem::path> settle_download(const DownloadPlan& plan);

// How a download under the plan ended, once the engine is done with it: when the engine completed it
// (`failure` empty), settled under its name; else not saved, for the engine's reason. One that is not
// saved is logged. Blocks on the file system.
DownloadEnd end_download(const DownloadPlan& plan, const std::optional<std::string>& failure);

} // namespace shell
