/*
 * Judges each call a page makes and turns it into a rejection, a direct answer, a window operation
 * or a command for the application. A call passes the secret, the document check, the origin and
 * the size limit in that order; a name with a colon then goes to operation, which needs a grant,
 * and another name becomes a Command. The bridge remembers the calling document and its event
 * listeners, which listeners() reads when an event is to be delivered.
 */
#include "shell/page_bridge.hpp"

#include "base/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace shell {

namespace {

std::string not_allowed(const std::string& command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

// Accepts ASCII letters, digits and "-", "/", ":", "_", and refuses an empty name.
bool valid_event_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '/' || c == ':' || c == '_';
    });
}

// Compares in a time that does not tell how much of the secret a guess got right.
bool same_secret(std::string_view given, std::string_view secret) {
    // An empty secret matches nothing, not even an empty guess, so a bridge without one rejects
    // its calls. The length is compared openly; only the contents are compared in full.
    if (secret.empty() || given.size() != secret.size()) {
        return false;
    }
    unsigned char differ = 0;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        differ |= static_cast<unsigned char>(given[i] ^ secret[i]);
    }
    return differ == 0;
}

} // namespace

PageBridge::Outcome PageBridge::call(const PageCall& call, bool ours, const Granted& granted) {
    // The secret comes before the state is touched: a call without it must not clear the listeners
    // of the document that is showing.
    if (!same_secret(call.secret, secret_)) {
        return Reject{not_allowed(call.command)};
    }
    if (call.document != document_) {
        // A new document has started calling: the listeners of the one before are gone with it.
        document_ = call.document;
        listeners_.clear();
    }
    if (!ours) {
        return Reject{not_allowed(call.command)};
    }
    // Bytes come as base64, four characters for three.
    const std::size_t size = call.kind == "bytes" ? call.body.size() / 4 * 3 : call.body.size();
    if (size > MAX_ARGUMENT_BYTES) {
        return Reject{fmt::format("the arguments of command `{}` are too large: {} bytes, at most {}",
                                  call.command, size, MAX_ARGUMENT_BYTES)};
    }
    if (call.command.find(':') != std::string::npos) {
        return operation(call, granted);
    }
    if (call.kind == "bytes") {
        return Command{call.command, base::decode_base64(call.body)};
    }
    auto parsed = base::json::parse(call.body);
    if (!parsed) {
        return Reject{fmt::format("invalid IPC payload for command `{}`: {}", call.command, parsed.error())};
    }
    return Command{call.command, std::move(*parsed)};
}

PageBridge::Outcome PageBridge::operation(const PageCall& call, const Granted& granted) {
    const std::string& command = call.command;
    // An empty `granted` function refuses everything, and calling it would throw, so it is tested
    // first.
    if (!granted || !granted(command)) {
        return Reject{not_allowed(command)};
    }
    // A body that is not JSON is read as an empty object, so operations without arguments still
    // work, while listen and unlisten fail on the missing members.
    auto parsed = base::json::parse(call.kind == "json" ? call.body : std::string("{}"));
    const auto member = [&](std::string_view key) -> const base::json::Node* {
        if (!parsed || parsed->kind != base::json::Node::Kind::Object) {
            return nullptr;
        }
        const base::json::Node* found = nullptr;
        // The search goes on after a match, so the last of several equal keys wins, as in
        // JavaScript's JSON.parse. The pointer leads into `parsed` and is valid only as long as
        // that is.
        for (const auto& m : parsed->members()) {
            if (m.key == key) {
                found = &m.value;
            }
        }
        return found;
    };
    if (command == "event:listen" || command == "event:unlisten") {
        const base::json::Node* event = member("event");
        // Listening answers with the handler's own number, and the page hands the same number back
        // as "eventId" to stop.
        const base::json::Node* handler = member(command == "event:listen" ? "handler" : "eventId");
        auto name =
            event ? base::json::string(*event) : base::Result<std::string>(base::fail("missing event"));
        auto handler_id =
            handler ? base::json::i64(*handler) : base::Result<std::int64_t>(base::fail("missing id"));
        if (!name || !valid_event_name(*name) || !handler_id) {
            return Reject{fmt::format("invalid args for command `{}`", command)};
        }
        // This makes an empty list for a name not seen before, even on unlisten; listeners()
        // treats an empty list like a missing one.
        auto& ids = listeners_[*name];
        if (command == "event:listen") {
            ids.push_back(static_cast<int>(*handler_id));
            return Resolve{std::to_string(*handler_id), *name};
        }
        // Removes each copy of the number, so one unlisten undoes repeated listens with it; an
        // unknown number changes nothing and still resolves.
        ids.erase(std::remove(ids.begin(), ids.end(), static_cast<int>(*handler_id)), ids.end());
        return Resolve{"null", std::nullopt};
    }
    if (command == "window:start_dragging") {
        return WindowOperation::StartDragging;
    }
    if (command == "window:toggle_maximize") {
        return WindowOperation::ToggleMaximize;
    }
    // Granted operations this framework does not offer stay refused.
    return Reject{not_allowed(command)};
}

std::optional<std::string> PageBridge::listeners(const std::string& event, bool ours) const {
    // No document has called yet, or the page is not ours: either way nobody is to be told.
    if (document_.empty() || !ours) {
        return std::nullopt;
    }
    auto it = listeners_.find(event);
    if (it == listeners_.end() || it->second.empty()) {
        return std::nullopt;
    }
    // The text is a JSON array of the handler numbers in the order they were added, such as
    // "[3,7]".
    return nlohmann::json(it->second).dump();
}

} // namespace shell
