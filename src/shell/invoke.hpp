#pragma once

#include "base/json.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace shell {

class App;

// The arguments of a page call: the parsed JSON value the page passed (an object, normally), or the raw
// bytes when the page passed a byte buffer instead.
using InvokeBody = std::variant<base::json::Document, std::vector<std::uint8_t>>;

// The one-shot answer of a page call. Either method may be called from any thread; only the first answer
// reaches the page. Dropping the responder without answering leaves the page's promise unsettled.
class Responder {
  public:
    using Send = std::function<void(bool ok, std::string json)>;

    explicit Responder(Send send) : send_(std::move(send)) {}

    // Resolves the call with a JSON text (already serialised, e.g. "null" or a record).
    void resolve(std::string json) { answer(true, std::move(json)); }
    // Rejects the call; the page receives exactly this text as its rejection.
    void reject(const std::string& text);

    bool answered() const { return answered_.load(); }

  private:
    void answer(bool ok, std::string json) {
        if (!answered_.exchange(true)) {
            send_(ok, std::move(json));
        }
    }

    Send send_;
    std::atomic<bool> answered_{false};
};

// One call of a page command that the framework has accepted (it came from a page of ours).
struct Invoke {
    App& app;
    std::string command;
    InvokeBody body;
    std::string window; // label of the window that holds the calling view
    std::string view;   // label of the calling view
    std::shared_ptr<Responder> responder;
};

// The command handler: answers the call (now or later) and returns true, or returns false for a name it
// does not know, which the framework rejects with "Command {} not found". Runs on the main thread.
using InvokeHandler = std::function<bool(Invoke&)>;

} // namespace shell
