#pragma once

#include "api/api_client.hpp"
#include "base/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// libcurl behind the service client: one multi handle driven by its own thread for the whole process,
// so that transfers wait on sockets there and never on an async worker.
namespace api::transport {

struct Outcome;
struct Plan;

// A sink's answer to a piece of the body: taken; refused, which stops the transfer; or held back, which
// pauses it until the plan's valve is opened, when the same piece is offered again.
enum class Take { Taken, Stop, Later };

// Lets a transfer that its sink held back (Take::Later) go on. `open` may be called from any thread, as
// soon as the sink can take more; for a transfer that has ended or holds nothing back it does nothing.
// While held back, the transfer is not judged for stalling: the wait is its sink's, not the host's.
class Valve {
  public:
    void open();

  private:
    friend base::Task<std::optional<base::Result<Outcome>>> perform(Plan plan);
    std::mutex mutex_;
    std::function<void()> open_; // set by `perform` for the transfer it runs
};

struct Plan {
    std::string url;
    std::string_view method;
    std::vector<std::string> headers; // "Name: value"
    std::optional<std::string> body;  // raw bytes; with `form` empty
    std::vector<FormPart> form;
    std::chrono::milliseconds limit{30'000}; // the whole transfer; 0 sets none (then set `stall`)
    // When set, a transfer that brings fewer than `stall_rate` bytes a second, on average over any stretch
    // of this length (the first one counted from the start), fails as stalled; connecting may take as long.
    std::chrono::milliseconds stall{0};
    std::uint32_t stall_rate = 1;
    // When set, the whole transfer's limit, counted from its start, given the length the final reply
    // announces (none when it announces none); it is asked once that reply's head is in, and a transfer
    // that outlasts it fails as too slow.
    std::function<std::chrono::milliseconds(std::optional<std::uint64_t> length)> limit_for_length;
    ReadBody read = ReadBody::Always;
    bool not_found_ends = false;                       // a 404 ends at its head too
    std::size_t max_body = base::json::MAX_TEXT_BYTES; // a longer body stops the transfer and fails
    std::string_view protocols = "http,https";         // the schemes it may use, redirects included
    long max_redirects = 0;                            // redirects followed; 0 follows none
    // When set, takes the body in place of Outcome::body, and `max_body` is its own to keep: called on the
    // transport thread with each piece of the final reply, `head` holding its status and headers. Every
    // transfer of the process shares that thread: the sink must not block. Take::Later needs `valve`
    // (without one it stops the transfer).
    std::function<Take(const Outcome& head, std::string_view piece)> sink;
    std::shared_ptr<Valve> valve;
};

struct Outcome {
    bool head_complete = false; // the final reply's status line and headers arrived
    bool failed = false;        // the transfer did not end normally
    bool form_failed = false;   // the form body could not be set up, so nothing was sent
    bool stalled = false;       // it moved slower than the plan's `stall` allows; `cause` says how
    bool too_slow = false;      // it outlasted the plan's `limit_for_length`; `cause` says the limit
    std::string cause;          // what failed ("operation timed out", "Failed to connect to ...")
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The reply's "Content-Length" as a number; none when it has none or it is no number.
std::optional<std::uint64_t> announced_length(const Outcome& head);

// Fails when libcurl could not be started.
[[nodiscard]] base::Result<void> ready();

// Runs the transfer and waits for it without blocking the thread. Nothing when the wait was cancelled,
// in which case the transfer is stopped.
base::Task<std::optional<base::Result<Outcome>>> perform(Plan plan);

} // namespace api::transport
