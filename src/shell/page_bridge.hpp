#pragma once

#include "shell/invoke.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell {

// The largest argument a page command is given (its JSON text, or its bytes): far beyond any of ours,
// and small enough that one page cannot hold the main thread for long or take much memory.
inline constexpr std::size_t MAX_ARGUMENT_BYTES = std::size_t{1} << 20;

// One call as it arrives over a view's page channel.
struct PageCall {
    std::string document; // names the calling document; the page picks it
    int id = 0;
    std::string command;
    std::string kind; // "json", or "bytes" with the body in base64
    std::string body;
    std::string secret; // the channel secret the calling document holds, if any
};

// The native end of one view's page channel, without the toolkit: which document is calling, which
// calls are accepted, how their arguments decode and which listeners the document has registered. The
// toolkit's view owns one and carries out what it decides. Main thread.
class PageBridge {
  public:
    // `secret` is the channel secret that only documents of our own pages are given (the scheme
    // handler puts it into every page it serves); a call that does not carry it is refused.
    explicit PageBridge(std::string secret) : secret_(std::move(secret)) {}

    // What becomes of a call.
    struct Reject {
        std::string text;
    };
    struct Resolve {
        std::string json;
        std::optional<std::string> listened; // the event of a listener registered by this call
    };
    // A command of the program's table, with its decoded arguments, for the command handler.
    struct Command {
        std::string name;
        InvokeBody body;
    };
    // A window operation of the framework that the view's window carries out; it answers null.
    enum class WindowOperation { StartDragging, ToggleMaximize };
    using Outcome = std::variant<Reject, Resolve, Command, WindowOperation>;

    // Whether the calling view is granted a framework operation ("event:listen" ...).
    using Granted = std::function<bool(std::string_view operation)>;

    // Decides a call. It is accepted only when it carries the channel secret, so that no document of
    // another origin is ever accepted, whatever address its view shows when the call arrives; and only
    // while `ours` (the view shows a page of ours now), so that a page of ours that navigated away has
    // lost the command table at once. A call without the secret changes nothing here.
    Outcome call(const PageCall& call, bool ours, const Granted& granted);

    // The ids of the listeners the current document registered for the event, as the JSON list the page
    // reads, or nothing when the event is not to reach it: no document has called yet, the view does not
    // show a page of ours, or nobody listens.
    std::optional<std::string> listeners(const std::string& event, bool ours) const;

    // The document that called last: answers and events are addressed to it.
    const std::string& document() const { return document_; }

  private:
    Outcome operation(const PageCall& call, const Granted& granted);

    std::string secret_;
    std::string document_;
    std::map<std::string, std::vector<int>> listeners_; // event name → callback ids
};

} // namespace shell
