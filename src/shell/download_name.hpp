#pragma once

#include <functional>
#include <set>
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

// The paths handed out to downloads still under way, which have no file yet, so that two downloads of
// one name never share a path. Main thread.
class DownloadNames {
  public:
    // A free path in `folder` (joined with `separator`) for a download the site names `suggested`: its
    // `download_file_name`, made unique against the files there (`exists` is asked of a whole path, and
    // must see a dangling link too) and the downloads under way. The path counts as taken until released.
    std::string reserve(const std::string& folder,
                        char separator,
                        std::string_view suggested,
                        const std::function<bool(const std::string& path)>& exists);
    void release(const std::string& path) { pending_.erase(path); }

  private:
    std::set<std::string> pending_;
};

} // namespace shell
