#pragma once

#include "support/eventually.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A loopback stand-in for the service's HTTP API: every endpoint of the client's table answers with a
// scripted reply (or a plausible default), and every request is recorded as it came. Runs on a thread
// of its own; every method may be called from any thread.
namespace fake {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    int status = 200;
    std::optional<std::string> reason; // the status line's phrase; the standard one when unset
    std::string body;                  // sent as these bytes
    std::optional<std::string> content_type = "application/json"; // no header when unset
    Headers headers;                                              // more header lines
    std::chrono::milliseconds delay_head{0};                      // before the status line
    std::size_t body_split = 0;                                   // bytes sent before delay_body
    std::chrono::milliseconds delay_body{0};                      // inside the body, after body_split bytes
    // After delay_body, the rest goes out in pieces of this many bytes, one each `trickle_every`.
    std::size_t trickle_bytes = 0;
    std::chrono::milliseconds trickle_every{0};
    std::optional<std::size_t> content_length; // announced length; the body's size when unset
    bool close_delimited = false;              // no Content-Length: the body ends with the connection
    bool drop = false;                         // close the connection without answering
};

// A JSON reply: the value written compactly.
Reply json_reply(int status, const nlohmann::json& body);
// A reply read from its script form (see main.cpp).
Reply reply_from_json(const nlohmann::json& script);

struct Request {
    std::string method;
    std::string target; // as sent, query included
    std::string path;   // without the query
    Headers headers;    // in order, names as sent
    std::string body;   // the raw bytes

    // The first header of that name (ignoring ASCII case).
    std::optional<std::string> header(std::string_view name) const;
    nlohmann::json to_json() const;
};

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    std::string body;
};

// The parts of the request's multipart/form-data body, in order; none when it has no boundary or stops
// short.
std::vector<FormPart> form_parts(const Request& request);

class FakeService {
  public:
    // Listens on `address` (a loopback one), on `port` or a free one.
    explicit FakeService(std::uint16_t port = 0, const std::string& address = "127.0.0.1");
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::uint16_t port() const;
    std::string base_url() const; // "http://ADDRESS:PORT"

    // Queues a reply for the next request to the route; queued replies are used once, in order.
    void script(const std::string& method, const std::string& path, Reply reply);
    // The reply of the route once its queue is empty.
    void set_default(const std::string& method, const std::string& path, Reply reply);
    // Routes and replies in the script form: {"routes": [{"method", "path", "replies": [...], "default":
    // {...}}]}.
    void load_script(const nlohmann::json& script);

    std::vector<Request> requests() const;
    std::vector<Request> requests_to(const std::string& method, const std::string& path) const;
    // Waits until at least `count` requests arrived; false when the time ran out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = test::EVENT_LIMIT) const;
    void clear_requests();

    // Answers the requests that no scripted reply takes, before the site and the built-in replies; a
    // request it gives nothing for goes on to them. Called on the server's thread.
    void handle(std::function<std::optional<Reply>(const Request&)> handler);

    // Called on the server's thread with each request as it is recorded (the standalone program logs).
    void on_request(std::function<void(const Request&)> observer);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The replies every route starts with.
Reply default_reply(const std::string& method, const std::string& path);

} // namespace fake
