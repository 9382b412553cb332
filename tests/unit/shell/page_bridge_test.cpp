#include "shell/page_bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::PageBridge;
using shell::PageCall;

// What a call came to, in one line: "reject: …", "resolve: … [listening to event]", "command name: key=value
// …", "window: …".
std::string describe(const PageBridge::Outcome& outcome) {
    if (auto* reject = std::get_if<PageBridge::Reject>(&outcome)) {
        return "reject: " + reject->text;
    }
    if (auto* resolve = std::get_if<PageBridge::Resolve>(&outcome)) {
        return "resolve: " + resolve->json + (resolve->listened ? " listening to " + *resolve->listened : "");
    }
    if (auto* operation = std::get_if<PageBridge::WindowOperation>(&outcome)) {
        return *operation == PageBridge::WindowOperation::StartDragging ? "window: drag" : "window: maximize";
    }
    const auto& command = std::get<PageBridge::Command>(outcome);
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&command.body)) {
        return "command " + command.name + ": " + std::string(bytes->begin(), bytes->end());
    }
    std::string members;
    for (const auto& member : std::get<base::json::Document>(command.body).members()) {
        auto number = base::json::i64(member.value);
        members += std::string(member.key) + "=" + (number ? std::to_string(*number) : "?") + " ";
    }
    return "command " + command.name + ": " + members;
}

const std::string SECRET = "0123456789abcdef0123456789abcdef";

PageCall json_call(std::string doc, std::string command, std::string body, std::string secret = SECRET) {
    return PageCall{std::move(doc), 1, std::move(command), "json", std::move(body), std::move(secret)};
}

const PageBridge::Granted ALL = [](std::string_view) { return true; };

TEST(PageBridge, DecidesEachCall) {
    struct Case {
        const char* name;
        PageCall call;
        bool ours;
        PageBridge::Granted granted;
        std::string outcome;
    };
    const PageBridge::Granted listen_only = [](std::string_view op) { return op == "event:listen"; };
    const Case cases[] = {
        {"a command of ours", json_call("d", "account", R"({"a":1,"b":2})"), true, ALL,
         "command account: a=1 b=2 "},
        {"a page not ours", json_call("d", "account", "{}"), false, ALL,
         "reject: Command account not allowed by ACL"},
        {"a document without the secret", json_call("d", "account", "{}", ""), true, ALL,
         "reject: Command account not allowed by ACL"},
        {"a secret that differs in its last digit",
         json_call("d", "account", "{}", SECRET.substr(0, 31) + "0"), true, ALL,
         "reject: Command account not allowed by ACL"},
        {"a secret with more after it", json_call("d", "account", "{}", SECRET + "0"), true, ALL,
         "reject: Command account not allowed by ACL"},
        {"an operation without the secret", json_call("d", "window:start_dragging", "{}", "x"), true, ALL,
         "reject: Command window:start_dragging not allowed by ACL"},
        {"an operation from a page not ours", json_call("d", "event:listen", "{}"), false, ALL,
         "reject: Command event:listen not allowed by ACL"},
        {"arguments that are no JSON", json_call("d", "account", "{"), true, ALL,
         "reject: invalid IPC payload for command `account`: EOF while parsing an object at line 1 column 1"},
        {"bytes", PageCall{"d", 1, "upload", "bytes", "aGVs\nbG8=", SECRET}, true, ALL,
         "command upload: hello"},
        {"an operation not granted", json_call("d", "window:start_dragging", "{}"), true, listen_only,
         "reject: Command window:start_dragging not allowed by ACL"},
        {"dragging", json_call("d", "window:start_dragging", "{}"), true, ALL, "window: drag"},
        {"maximizing", json_call("d", "window:toggle_maximize", "{}"), true, ALL, "window: maximize"},
        {"an operation this framework does not offer", json_call("d", "window:close", "{}"), true, ALL,
         "reject: Command window:close not allowed by ACL"},
        {"a listener", json_call("d", "event:listen", R"({"event":"app://navigate","handler":7})"), true,
         listen_only, "resolve: 7 listening to app://navigate"},
        {"a listener dropped", json_call("d", "event:unlisten", R"({"event":"app://navigate","eventId":7})"),
         true, ALL, "resolve: null"},
        {"a listener for a bad name",
         json_call("d", "event:listen", R"({"event":"app navigate","handler":7})"), true, ALL,
         "reject: invalid args for command `event:listen`"},
        {"a listener without an id", json_call("d", "event:listen", R"({"event":"app://navigate"})"), true,
         ALL, "reject: invalid args for command `event:listen`"},
        {"an operation with bytes", PageCall{"d", 1, "event:listen", "bytes", "e30=", SECRET}, true, ALL,
         "reject: invalid args for command `event:listen`"},
    };
    for (const auto& c : cases) {
        PageBridge bridge(SECRET);
        EXPECT_EQ(describe(bridge.call(c.call, c.ours, c.granted)), c.outcome) << c.name;
    }
}

TEST(PageBridge, WithoutASecretNothingIsAccepted) {
    PageBridge bridge("");
    EXPECT_EQ(describe(bridge.call(json_call("d", "account", "{}", ""), true, ALL)),
              "reject: Command account not allowed by ACL");
}

TEST(PageBridge, EventsReachTheListenersOfTheCallingDocumentWhileItIsOurs) {
    PageBridge bridge(SECRET);
    EXPECT_EQ(bridge.listeners("app://navigate", true), std::nullopt); // no document yet

    bridge.call(json_call("one", "event:listen", R"({"event":"app://navigate","handler":3})"), true, ALL);
    bridge.call(json_call("one", "event:listen", R"({"event":"app://navigate","handler":5})"), true, ALL);
    EXPECT_EQ(bridge.document(), "one");
    EXPECT_EQ(bridge.listeners("app://navigate", true), "[3,5]");
    EXPECT_EQ(bridge.listeners("app://navigate", false), std::nullopt);
    EXPECT_EQ(bridge.listeners("dictation://bar", true), std::nullopt);

    bridge.call(json_call("one", "event:unlisten", R"({"event":"app://navigate","eventId":3})"), true, ALL);
    EXPECT_EQ(bridge.listeners("app://navigate", true), "[5]");

    // A document without the secret, however it names itself, neither takes the events nor drops them.
    bridge.call(json_call("intruder", "event:listen", R"({"event":"app://navigate","handler":9})", ""), true,
                ALL);
    bridge.call(json_call("one", "event:unlisten", R"({"event":"app://navigate","eventId":5})", "guess"),
                true, ALL);
    EXPECT_EQ(bridge.document(), "one");
    EXPECT_EQ(bridge.listeners("app://navigate", true), "[5]");

    // A new document's first call, even one refused, drops the listeners of the one before.
    bridge.call(json_call("two", "account", "{}"), false, ALL);
    EXPECT_EQ(bridge.document(), "two");
    EXPECT_EQ(bridge.listeners("app://navigate", true), std::nullopt);
}

TEST(PageBridge, AnArgumentBeyondTheCapIsRefusedBeforeItIsRead) {
    // {"a":"xxx…"} of exactly `bytes` bytes.
    const auto object_of = [](std::size_t bytes) {
        return R"({"a":")" + std::string(bytes - 8, 'x') + R"("})";
    };
    const std::size_t cap = shell::MAX_ARGUMENT_BYTES;
    struct Case {
        PageCall call;
        std::string outcome;
    };
    const Case cases[] = {
        {json_call("d", "account", object_of(cap)), "command account: a=? "},
        {json_call("d", "account", object_of(cap + 1)),
         "reject: the arguments of command `account` are too large: 1048577 bytes, at most 1048576"},
        {json_call("d", "event:listen", object_of(cap + 1)),
         "reject: the arguments of command `event:listen` are too large: 1048577 bytes, at most 1048576"},
        {PageCall{"d", 1, "upload", "bytes", std::string(cap / 3 * 4 + 4, 'A'), SECRET},
         "reject: the arguments of command `upload` are too large: 1048578 bytes, at most 1048576"},
    };
    for (const auto& c : cases) {
        PageBridge bridge(SECRET);
        EXPECT_EQ(describe(bridge.call(c.call, true, ALL)), c.outcome) << c.call.command;
    }
}

} // namespace
