#include "lib/invoke_handler.hpp"

#include "base/json.hpp"
#include "commands/account_commands.hpp"
#include "commands/account_flows.hpp"
#include "commands/copy_dictation.hpp"
#include "commands/device_commands.hpp"
#include "commands/preferences.hpp"
#include "commands/record_hotkey.hpp"
#include "commands/templates.hpp"
#include "commands/window_commands.hpp"
#include "dictation/lifecycle.hpp"
#include "hotkey/capture.hpp"
#include "keys/key_table.hpp"
#include "lib/command_args.hpp"
#include "overlay/bar_window.hpp"
#include "platform/privacy_settings.hpp"
#include "shell/app.hpp"
#include "state/engine.hpp"
#include "update/install.hpp"
#include "update/status.hpp"
#include "webapp/window.hpp"

#include <array>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace lib {

namespace {

using dictation::Engine;

// The updater's record, which the wiring managed beside the engine's.
update::Updates& updates(Engine& engine) { return engine.app.state<update::Updates>(); }

// What a body gives back to the page.
struct Answer {
    enum class Kind { Resolve, Reject, None };
    Kind kind = Kind::Resolve;
    std::string text; // the JSON of the result, or the rejection text
};

Answer json(const nlohmann::ordered_json& value) {
    return {Answer::Kind::Resolve, base::json::dump_compact(value)};
}
Answer null() { return {Answer::Kind::Resolve, "null"}; }
Answer reject(const base::Error& error) { return {Answer::Kind::Reject, error.message()}; }
Answer never() { return {Answer::Kind::None, {}}; }

// A body's result as the page gets it: a record as its JSON, a list as an array, a boolean, nothing as
// null, an error as the rejection with its outermost message.
Answer answer(Answer given) { return given; }
Answer answer(bool value) { return {Answer::Kind::Resolve, value ? "true" : "false"}; }
template <class T>
requires requires(const T& record) { record.to_json(); }
Answer answer(const T& record) { return json(record.to_json()); }
template <class T> Answer answer(const std::vector<T>& list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : list) {
        out.push_back(item.to_json());
    }
    return json(out);
}
template <class T> Answer answer(const std::optional<T>& value) { return value ? answer(*value) : null(); }
template <class T> Answer answer(const base::Result<T>& result) {
    if (!result) {
        return reject(result.error());
    }
    if constexpr (std::is_void_v<T>) {
        return null();
    } else {
        return answer(*result);
    }
}

// One argument: its key and how it is read. Every failure is already the page's rejection text.
template <class T> struct Arg {
    std::string_view key;
    base::Result<T> (*read)(const CommandArgs& args, std::string_view key);
};

Arg<std::string> string(std::string_view key) {
    return {key, [](const CommandArgs& args, std::string_view k) { return args.required_string(k); }};
}
Arg<bool> boolean(std::string_view key) {
    return {key, [](const CommandArgs& args, std::string_view k) { return args.required_bool(k); }};
}
Arg<std::optional<std::string>> optional_string(std::string_view key) {
    return {key, [](const CommandArgs& args, std::string_view k) { return args.optional_string(k); }};
}
Arg<std::optional<std::int64_t>> optional_i64(std::string_view key) {
    return {key, [](const CommandArgs& args, std::string_view k) { return args.optional_i64(k); }};
}
// A required argument that a reader of its own decodes.
template <class T, base::Result<T> (*decode)(const base::json::Node&)> Arg<T> decoded(std::string_view key) {
    return {key, [](const CommandArgs& args, std::string_view k) -> base::Result<T> {
                auto node = args.required(k);
                if (!node) {
                    return tl::unexpected(node.error());
                }
                auto value = decode(**node);
                if (!value) {
                    return tl::unexpected(args.invalid(k, value.error()));
                }
                return std::move(*value);
            }};
}
Arg<commands::PreferencesPatch> preferences_patch(std::string_view key) {
    return decoded<commands::PreferencesPatch, commands::read_preferences_patch>(key);
}
Arg<std::vector<platform::ShapePart>> bar_shape(std::string_view key) {
    return decoded<std::vector<platform::ShapePart>, overlay::read_bar_shape>(key);
}

// The arguments in the order they are declared; the first that fails ends the reading.
inline base::Result<std::tuple<>> read_args(const CommandArgs&) { return std::tuple<>(); }
template <class T, class... Rest>
base::Result<std::tuple<T, Rest...>>
read_args(const CommandArgs& args, const Arg<T>& first, const Arg<Rest>&... rest) {
    auto value = first.read(args, first.key);
    if (!value) {
        return tl::unexpected(std::move(value.error()));
    }
    auto others = read_args(args, rest...);
    if (!others) {
        return tl::unexpected(std::move(others.error()));
    }
    return std::tuple_cat(std::tuple<T>(std::move(*value)), std::move(*others));
}

using Sync = std::function<Answer(Engine&, const CommandArgs&)>;
using Async = std::function<base::Task<Answer>(Engine&, const CommandArgs&)>;

struct Command {
    CommandInfo info;
    Sync sync;
    Async async;
};

// A synchronous command: reads its arguments, runs the body on the main thread, answers with its result.
template <class Body, class... T> Command sync(std::string_view name, Body body, Arg<T>... args) {
    return {{name, CommandKind::Sync},
            [body, args...](Engine& engine, const CommandArgs& given) -> Answer {
                auto values = read_args(given, args...);
                if (!values) {
                    return reject(values.error());
                }
                return std::apply(
                    [&](auto&... value) -> Answer {
                        if constexpr (std::is_void_v<decltype(body(engine, std::move(value)...))>) {
                            body(engine, std::move(value)...);
                            return null();
                        } else {
                            return answer(body(engine, std::move(value)...));
                        }
                    },
                    *values);
            },
            {}};
}

// The task of an asynchronous command: reads the arguments before its first wait, while the call's
// arguments are alive, then awaits the body.
template <class Body, class... T>
base::Task<Answer>
run_bound(Body body, Engine& engine, const CommandArgs& given, std::tuple<Arg<T>...> args) {
    auto values = std::apply([&](const auto&... arg) { return read_args(given, arg...); }, args);
    if (!values) {
        co_return reject(values.error());
    }
    // WORKAROUND: g++ 12 destroys a temporary in a co_await expression twice; name the task first.
    auto task = std::apply([&](auto&... value) { return body(engine, std::move(value)...); }, *values);
    co_return answer(co_await std::move(task));
}

template <class Body, class... T> Command async(std::string_view name, Body body, Arg<T>... args) {
    return {{name, CommandKind::Async}, {}, [body, args...](Engine& engine, const CommandArgs& given) {
                return run_bound(body, engine, given, std::tuple<Arg<T>...>(args...));
            }};
}

// The table: one entry per command, its name, its body and its arguments in the order they are read.
const auto COMMANDS = std::to_array<Command>({
    sync("account", [](Engine& e) { return commands::account(e.state); }),
    async("sign_in", commands::sign_in, string("email"), string("password")),
    async("request_code", commands::request_code, string("email")),
    async("verify_code", commands::verify_code, string("email"), string("code")),
    async("sign_out", [](Engine& e) { return commands::sign_out(e); }),
    sync("update_preferences", commands::update_preferences, preferences_patch("patch")),
    sync("finish_onboarding", commands::finish_onboarding),
    sync("permissions", commands::permissions),
    sync("request_microphone", commands::request_microphone),
    sync("request_accessibility", commands::permissions),
    sync(
        "open_privacy_settings",
        [](Engine&, std::string which) { platform::open_privacy_settings(which); },
        string("which")),
    sync("restart_app",
         [](Engine& e) {
             commands::restart_app(e);
             return never();
         }),
    sync("microphones", commands::microphones),
    sync("set_microphone", commands::set_microphone, optional_string("id")),
    async("templates", commands::templates),
    sync("set_template", commands::set_template, optional_i64("noteTemplateId")),
    sync("chord_keys", [](Engine&) { return hotkey::chord_keys(); }),
    async("record_hotkey",
          [](Engine& e) {
              return commands::record_hotkey(e, [&e](std::string key, std::vector<std::string> modifiers) {
                  commands::push_hotkey_task(e, std::move(key), std::move(modifiers));
              });
          }),
    sync("cancel_hotkey_capture", [](Engine&) { hotkey::cancel_capture(); }),
    sync("preview_sound", commands::preview_sound),
    sync("update_status", [](Engine& e) { return update::update_status(updates(e)); }),
    async("install_update",
          [](Engine& e) -> base::Task<Answer> {
              // Nothing answers an install that goes ahead: the program restarts or ends.
              auto refused = co_await update::install(updates(e));
              co_return refused ? Answer{Answer::Kind::Reject, std::move(*refused)} : never();
          }),
    sync("dismiss_update", [](Engine& e) { update::dismiss_update(updates(e)); }),
    sync(
        "show_main",
        [](Engine& e, std::optional<std::string> route) { commands::show_main(updates(e), route); },
        optional_string("route")),
    sync("hide_main", [](Engine& e) { commands::hide_main(e.app); }),
    async(
        "open_webapp",
        [](Engine& e, std::optional<std::string> path) -> base::Task<Answer> {
            // The answer is null whatever the opening reports; unlike the first screen, nothing falls back.
            (void)co_await webapp::open(e, std::move(path));
            co_return null();
        },
        optional_string("path")),
    sync("start_dictation", [](Engine& e) { dictation::start(e, true); }),
    sync("bar", commands::bar),
    sync(
        "set_picker_open",
        [](Engine& e, bool open) { return overlay::set_picker_open(e, open); },
        boolean("open")),
    sync("stop_dictation", dictation::finish, boolean("deliver")),
    async("copy_dictation", commands::copy_dictation),
    sync("hide_overlay", [](Engine& e) { overlay::hide_bar(e); }),
    sync("set_bar_shape", overlay::set_bar_shape, bar_shape("parts")),
    sync("toggle_pause", commands::toggle_pause),
});

void send(shell::Responder& responder, const Answer& answer) {
    switch (answer.kind) {
    case Answer::Kind::Resolve:
        responder.resolve(answer.text);
        break;
    case Answer::Kind::Reject:
        responder.reject(answer.text);
        break;
    case Answer::Kind::None:
        break; // the process ends before any answer
    }
}

// One asynchronous call: reads its arguments from its own copy of the call, awaits the body and
// answers. Nobody awaits or cancels it, so it ends even when the page that called has gone.
base::Task<void> run_async(Engine& engine,
                           std::string command,
                           shell::InvokeBody body,
                           std::shared_ptr<shell::Responder> responder,
                           const Async& fn) { // a row of the table, which lives as long as the process
    const CommandArgs args(command, body);
    send(*responder, co_await fn(engine, args));
}

} // namespace

std::span<const CommandInfo> command_table() {
    static const auto table = [] {
        std::array<CommandInfo, COMMANDS.size()> out{};
        for (std::size_t i = 0; i < COMMANDS.size(); ++i) {
            out[i] = COMMANDS[i].info;
        }
        return out;
    }();
    return table;
}

bool invoke_handler(shell::Invoke& invoke) {
    for (const Command& command : COMMANDS) {
        if (command.info.name != invoke.command) {
            continue;
        }
        // The command table is part of the wiring: it hands the engine's record to every body.
        Engine& engine = invoke.app.state<Engine>();
        if (command.sync) {
            const CommandArgs args(invoke.command, invoke.body);
            send(*invoke.responder, command.sync(engine, args));
        } else {
            invoke.app.runtime().spawn(
                run_async(engine, invoke.command, std::move(invoke.body), invoke.responder, command.async),
                "the command " + invoke.command);
        }
        return true;
    }
    return false;
}

} // namespace lib
