#pragma once

#include "api/api_client.hpp"
#include "base/runtime.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// libcurl behind the service client: one multi handle driven by its own thread for the whole process,
// so that transfers wait on sockets there and never on an async worker.
namespace api::transport {

struct Outcome;

struct Plan {
    std::string url;
    std::string_view method;
    std::vector<std::string> headers; // "Name: value"
    std::optional<std::string> body;  // raw bytes; with `form` empty
    std::vector<FormPart> form;
    std::chrono::milliseconds limit{30'000}; // the whole transfer; 0 sets none (then set `stall`)
    // When set, a transfer that moves less than a byte a second for this long fails as stalled
    // (libcurl's low-speed check, in whole seconds rounded up); connecting may take as long.
    std::chrono::milliseconds stall{0};
    ReadBody read = ReadBody::Always;
    bool not_found_ends = false;                       // a 404 ends at its head too
    std::size_t max_body = base::json::MAX_TEXT_BYTES; // a longer body stops the transfer and fails
    std::string_view protocols = "http,https";         // the schemes it may use, redirects included
    long max_redirects = 0;                            // redirects followed; 0 follows none
    // When set, takes the body in place of Outcome::body, and `max_body` is its own to keep: called on the
    // transport thread with each piece of the final reply, `head` holding its status and headers; false
    // stops the transfer.
    std::function<bool(const Outcome& head, std::string_view piece)> sink;
};

struct Outcome {
    bool head_complete = false; // the final reply's status line and headers arrived
    bool failed = false;        // the transfer did not end normally
    bool form_failed = false;   // the form body could not be set up, so nothing was sent
    bool stalled = false;       // nothing moved for the plan's `stall`; `cause` says how long
    std::string cause;          // what failed ("operation timed out", "Failed to connect to ...")
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Fails when libcurl could not be started.
[[nodiscard]] base::Result<void> ready();

// Runs the transfer and waits for it without blocking the thread. Nothing when the wait was cancelled,
// in which case the transfer is stopped.
base::Task<std::optional<base::Result<Outcome>>> perform(Plan plan);

} // namespace api::transport
