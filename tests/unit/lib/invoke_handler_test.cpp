/*
 * Sends commands through the invoke handler as a page would and checks the exact text that comes
 * back. The fixture's call() builds the request, hands it to the handler and pumps the application
 * until the responder has run, so synchronous and asynchronous commands are tested alike. The
 * tests then compare the answer with the fixture's settings, windows and events, to show what a
 * command changed or, when its arguments were rejected, that it changed nothing.
 */
#include "lib/invoke_handler.hpp"
#include "lib_fixture.hpp"
#include "state/settings.hpp"
#include "support/hostile_inputs.hpp"

#include <set>

namespace test {

// With bytes set, the body is a short binary payload and args_json is not looked at; otherwise
// args_json must hold valid JSON, as both it and the parsed result are dereferenced unchecked.
LibFixture::Answer
LibFixture::call(const std::string& command, std::optional<std::string> args_json, bool bytes) {
    // Both are shared with the responder, so one that is kept beyond this call still writes to
    // live memory.
    auto result = std::make_shared<Answer>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto responder = std::make_shared<shell::Responder>([result, answered](bool ok, std::string json) {
        result->ok = ok;
        // A success keeps its raw JSON, so tests can compare key order. An error arrives as a JSON
        // string and is unwrapped to plain text, which throws if the error is anything else.
        result->text = ok ? json : nlohmann::json::parse(json).get<std::string>();
        // Set last, so that whoever sees it true finds ok and text already written.
        answered->store(true);
    });
    shell::InvokeBody body;
    if (bytes) {
        body = std::vector<std::uint8_t>{1, 2, 3};
    } else {
        body = *base::json::parse(*args_json);
    }
    shell::Invoke invoke{app_, command, std::move(body), "main", "main", responder};
    result->known = lib::invoke_handler(invoke);
    // An unknown name is reported by the return value alone, so there is no answer to wait for.
    if (result->known) {
        app_.pump_until([&] { return answered->load(); });
    }
    return *result;
}

namespace {

using Invoke = LibFixture;

TEST_F(Invoke, TheTableHasDistinctNamesOfThreeTo21Characters) {
    std::set<std::string_view> names;
    for (const auto& command : lib::command_table()) {
        names.insert(command.name);
        EXPECT_GE(command.name.size(), 3u);
        EXPECT_LE(command.name.size(), 21u);
    }
    // The set drops duplicates, so equal sizes mean that no name occurs twice.
    EXPECT_EQ(names.size(), lib::command_table().size());
}

TEST_F(Invoke, NamesMatchExactly) {
    for (const std::string name :
         {"Account", "account ", " account", "ACCOUNT", "chord-keys", "", "event:listen"}) {
        EXPECT_FALSE(call(name).known) << name;
    }
    // Shows that the rejections above come from the spelling, not from a handler that knows
    // nothing.
    EXPECT_TRUE(call("account").known);
}

TEST_F(Invoke, AccountAnswersTheRecordWithItsKeysInOrder) {
    const auto answer = call("account");
    ASSERT_EQ(answer.ok, true);
    // Compared as text rather than as parsed JSON, so a change in the order of the keys fails too.
    EXPECT_EQ(
        answer.text,
        R"({"signed_in":false,"email":null,"full_name":null,"base_url":"https://app.orvane.ai",)"
        R"("onboarding_complete":false,"ai_cleanup":true,"sounds":true,"theme":"dark","save_dictations":true,)"
        R"("start_at_login":false,"hotkey":{"key":"ControlRight","modifiers":[],"label":"Right Ctrl",)"
        R"("types_text":false,"unavailable":false},"double_tap_ms":400,"hold_ms":350})");
}

TEST_F(Invoke, OptionalIntegerArguments) {
    struct Case {
        std::string args;
        bool ok;
        std::optional<std::int64_t> stored;
    };
    // A missing key and null both clear the stored id, while 0 is kept as a real id. The full
    // signed 64-bit range is accepted, and 9223372036854775808, one above its maximum, is rejected
    // instead of wrapping round.
    const std::vector<Case> cases{
        {R"({})", true, std::nullopt},
        {R"({"noteTemplateId":null})", true, std::nullopt},
        {R"({"noteTemplateId":0})", true, 0},
        {R"({"noteTemplateId":-5})", true, -5},
        {R"({"noteTemplateId":9223372036854775807})", true, INT64_MAX},
        {R"({"noteTemplateId":-9223372036854775808})", true, INT64_MIN},
        {R"({"noteTemplateId":2.5})", false, 77},
        {R"({"noteTemplateId":"7"})", false, 77},
        {R"({"noteTemplateId":9223372036854775808})", false, 77},
        {R"({"noteTemplateId":[1]})", false, 77},
    };
    for (const auto& c : cases) {
        // Put back before each case: 77 left over proves that a rejected call wrote nothing, and
        // its absence proves that an accepted one did.
        state().settings.with([](dictation::Settings& s) { s.note_template_id = 77; });
        const auto answer = call("set_template", c.args);
        ASSERT_EQ(answer.ok, c.ok) << c.args << ": " << answer.text;
        if (!c.ok) {
            // rfind with position 0 matches only at the start, so this pins the prefix and leaves
            // the parser's own wording after it free.
            EXPECT_EQ(answer.text.rfind("invalid args `noteTemplateId` for command `set_template`: ", 0), 0u)
                << answer.text;
        }
        EXPECT_EQ(state().settings.get().note_template_id, c.stored) << c.args;
    }
}

TEST_F(Invoke, RequiredArgumentsNameTheKeyAndTheCommand) {
    // Arguments are reported in order: sign_in with nothing names email, and with an email it
    // names password. An array body counts as an object without the key.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"open_privacy_settings", "{}",
         "invalid args `which` for command `open_privacy_settings`: command open_privacy_settings missing "
         "required "
         "key which"},
        {"set_picker_open", "{}",
         "invalid args `open` for command `set_picker_open`: command set_picker_open missing required key "
         "open"},
        {"sign_in", "{}",
         "invalid args `email` for command `sign_in`: command sign_in missing required key email"},
        {"sign_in", R"({"email":"a@b.c"})",
         "invalid args `password` for command `sign_in`: command sign_in missing required key password"},
        {"verify_code", "[]",
         "invalid args `email` for command `verify_code`: command verify_code missing required key email"},
    };
    for (const auto& [command, args, text] : cases) {
        const auto answer = call(command, args);
        EXPECT_EQ(answer.ok, false) << command;
        EXPECT_EQ(answer.text, text);
    }
}

TEST_F(Invoke, MalformedValuesAreRejectedBeforeTheBodyRuns) {
    // Values are not converted: "true" is no boolean and 123456 no code. A key repeated inside
    // patch is an error, although a repeated argument at the top level is not.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"set_picker_open", R"({"open":null})", "open"},
        {"set_picker_open", R"({"open":"true"})", "open"},
        {"stop_dictation", R"({"deliver":"false"})", "deliver"},
        {"stop_dictation", R"({"deliver":null})", "deliver"},
        {"open_webapp", R"({"path":5})", "path"},
        {"show_main", R"({"route":false})", "route"},
        {"set_microphone", R"({"id":1})", "id"},
        {"verify_code", R"({"email":"a@b.c","code":123456})", "code"},
        {"update_preferences", R"({"patch":{"sounds":"yes"}})", "patch"},
        {"update_preferences", R"({"patch":{"sounds":true,"sounds":false}})", "patch"},
    };
    for (const auto& [command, args, key] : cases) {
        const auto answer = call(command, args);
        EXPECT_EQ(answer.ok, false) << command << " " << args;
        EXPECT_EQ(answer.text.rfind(fmt::format("invalid args `{}` for command `{}`: ", key, command), 0), 0u)
            << answer.text;
    }
    // These checks cover all the cases together, so a single command that ran its body before
    // reading its arguments would show up here.
    EXPECT_FALSE(app_.window_record("overlay")) << "nothing happened on the bar";
    EXPECT_FALSE(app_.window_record("webapp"));
    EXPECT_TRUE(app_.events().empty());
    EXPECT_EQ(state().settings.get(), dictation::Settings::defaults());
}

TEST_F(Invoke, ABytesPayloadFailsEveryArgumentThatMustBeRead) {
    auto answer = call("set_picker_open", std::nullopt, true);
    EXPECT_EQ(answer.text,
              "invalid args `open` for command `set_picker_open`: command set_picker_open expected a "
              "value for key open but the IPC call used a bytes payload");
    answer = call("set_microphone", std::nullopt, true);
    EXPECT_EQ(answer.ok, false) << "an optional argument must be read too";
    // This command reads no argument, so the kind of payload makes no difference to it.
    answer = call("chord_keys", std::nullopt, true);
    ASSERT_EQ(answer.ok, true);
    EXPECT_EQ(nlohmann::json::parse(answer.text).size(), 106u);
}

TEST_F(Invoke, ExtraKeysAreIgnoredAndARepeatedKeyCountsAsItsLastValue) {
    const auto answer = call("show_main", R"({"route":"settings","unrelated":[1,2]})");
    EXPECT_EQ(answer.ok, true);
    EXPECT_EQ(answer.text, "null");
    state().settings.with([](dictation::Settings& s) { s.note_template_id = 1; });
    // The later 4 wins over 3, and the starting value of 1 shows that the call did write.
    EXPECT_EQ(call("set_template", R"({"noteTemplateId":3,"noteTemplateId":4})").ok, true);
    EXPECT_EQ(state().settings.get().note_template_id, 4);
}

TEST_F(Invoke, AHugeArgumentObjectIsReadInOnePass) {
    // 195 KiB of members once held the pages for seconds while their positions were counted.
    const std::string members = hostile::many_members(195 * 1024);
    // Cuts off the outer braces, so that the members can be joined to the other keys of an
    // argument object.
    const std::string extra = members.substr(1, members.size() - 2);
    auto answer = call("show_main", R"({"route":"settings",)" + extra + "}");
    EXPECT_EQ(answer.ok, true) << answer.text;
    // The same large object is sent twice, once as an argument that is read and once under a key
    // that the command ignores.
    answer = call("update_preferences", R"({"patch":)" + members + R"(,"padding":)" + members + "}");
    EXPECT_EQ(answer.ok, true) << answer.text;
}

TEST_F(Invoke, AsynchronousCommandsAnswerFromTheRunTime) {
    // Two listings at once both answer; with no account the lists are empty and not loaded.
    const auto a = call("templates");
    const auto b = call("templates");
    ASSERT_EQ(a.ok, true);
    ASSERT_EQ(b.ok, true);
    // The loaded flag tells a list that was never fetched from one that is truly empty.
    EXPECT_EQ(a.text, R"({"templates":[],"folders":[],"note_template_id":null,"loaded":false})");
    EXPECT_EQ(b.text, a.text);
}

// The sign-out reaches the web-application window through the wiring's record, window or not.
TEST_F(Invoke, SignOutClearsTheSite) {
    state().settings.with([](dictation::Settings& s) {
        s.account_email = "ann@example.com";
        s.base_url = "http://127.0.0.1:9";
    });
    shell::WindowSpec plan;
    plan.label = "webapp";
    // The window must exist beforehand, or finding none after the sign-out would prove nothing.
    ASSERT_TRUE(app_.create_window(plan));
    const auto answer = call("sign_out");
    EXPECT_EQ(answer.ok, true) << answer.text;
    EXPECT_EQ(app_.window("webapp"), nullptr);
    EXPECT_EQ(app_.cleared_view_data(), std::vector<std::string>{"webapp-site"});
}

TEST_F(Invoke, RestartNeverAnswers) {
    app_.args_ = {"--dictate", "--background"};
    auto responder_called = std::make_shared<bool>(false);
    auto responder = std::make_shared<shell::Responder>(
        [responder_called](bool, std::string) { *responder_called = true; });
    // Built by hand because call() pumps until an answer arrives, and a restart gives none.
    shell::Invoke invoke{app_, "restart_app", *base::json::parse("{}"), "main", "main", responder};
    EXPECT_TRUE(lib::invoke_handler(invoke));
    // Runs whatever the command posted, so a late answer would be caught as well.
    app_.pump();
    EXPECT_FALSE(*responder_called);
    EXPECT_TRUE(app_.restarted_with_.has_value());
}

TEST_F(Invoke, TheUpdateCommandsWithNothingFound) {
    // With no update found, version repeats the running version instead of being null.
    EXPECT_EQ(call("update_status").text,
              R"({"available":false,"version":"0.1.17","current_version":"0.1.17",)"
              R"("notes":null,"installing":false,"error":null})");
    const auto dismissed = call("dismiss_update");
    EXPECT_EQ(dismissed.ok, true);
    EXPECT_EQ(dismissed.text, "null");
    const auto installed = call("install_update");
    EXPECT_EQ(installed.ok, false);
    EXPECT_EQ(installed.text, "There is no update to install.");
}

// "Check again": the route comes once the check has ended, never before it with the last outcome.
TEST_F(Invoke, ShowMainAtTheUpdateViewChecksFirst) {
    ASSERT_EQ(call("show_main", R"({"route":"update"})").ok, true);
    // The command's own answer does not mean that the check is over, so the test waits for the
    // event.
    ASSERT_TRUE(app_.pump_until([&] { return !app_.events_named("app://navigate").empty(); }));
    EXPECT_EQ(app_.events_named("app://navigate").size(), 1u);
    // No updater is set up here, so the check failed and says so.
    EXPECT_EQ(nlohmann::json::parse(call("update_status").text)["error"], "the updater is not set up");
}

TEST_F(Invoke, PermissionsAndAccessibilityGiveTheSameReport) {
    const auto permissions = call("permissions");
    const auto accessibility = call("request_accessibility");
    ASSERT_EQ(permissions.ok, true);
    EXPECT_EQ(accessibility.text, permissions.text);
    // The answer is the state after the toggle, so the first call on a fresh fixture gives true.
    EXPECT_EQ(call("toggle_pause").text, "true");
}

} // namespace
} // namespace test
