#pragma once

#include <spdlog/spdlog.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Log records go to standard output and to one size-limited file, each line as
// "[2025-01-31][14:03:07][orvane_desktop_lib][INFO] message" (UTC). The level is Info for every target.
namespace base::log {

// The logger of one target ("orvane_desktop_lib::dictation"). Loggers made before `init` write through
// the same outputs once `init` has run.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

// A logger of the target whose records are written by a writer thread of the log's own rather than by
// the caller: for the keyboard hook, which must do no file work, and which Windows removes without a
// word when it overruns its time. Posting never waits; when the writer falls far behind, the oldest
// records waiting are dropped. `on_writer_start` runs on the writer thread when the first such logger
// starts it (to name it). The logger is not registered: `logger(target)` stays the target's own.
std::shared_ptr<spdlog::logger> deferred_logger(const std::string& target,
                                                std::function<void()> on_writer_start = {});

// Returns once every record posted to a deferred logger before the call has been written: before the
// process ends on its own, and in tests that read what such a logger wrote.
void flush();

// The log file beside the application's local data: LOCALAPPDATA, else $XDG_DATA_HOME, else
// ~/.local/share, then "ai.orvane.desktop/logs/orvane.log". Nothing when no folder can be named.
std::optional<std::filesystem::path> default_file();

// Sets the outputs: standard output when asked, and the file when given (its folder is created).
// A file that cannot be opened is reported and the other output goes on.
void init(bool to_stdout, std::optional<std::filesystem::path> file);

// Formats one line as the log file holds it, without the line break.
std::string format_line(const spdlog::details::log_msg& msg);

// The largest the log file may grow to.
inline constexpr std::size_t max_file_bytes = 40'000;

// Collects every record written while it lives; tests read what a module logged.
class Capture {
  public:
    struct Record {
        std::string target;
        spdlog::level::level_enum level;
        std::string message;
        std::thread::id thread; // the thread that wrote it out
    };

    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // True when some record has exactly this level, target and message.
    bool contains(spdlog::level::level_enum level, std::string_view target, std::string_view message) const;
    // Messages of one target, in order.
    std::vector<std::string> messages(std::string_view target) const;
    void clear();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace base::log
