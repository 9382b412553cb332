#include "lib/invoke_handler.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "commands/account_commands.hpp"
#include "commands/account_flows.hpp"
#include "commands/copy_dictation.hpp"
#include "commands/device_commands.hpp"
#include "commands/preferences.hpp"
#include "commands/record_hotkey.hpp"
#include "commands/templates.hpp"
#include "commands/window_commands.hpp"
#include "dictation/lifecycle.hpp"
#include "state/app_state.hpp"
#include "hotkey/capture.hpp"
#include "keys/key_table.hpp"
#include "lib/command_args.hpp"
#include "overlay/bar_window.hpp"
#include "platform/privacy_settings.hpp"
#include "shell/app.hpp"
#include "webapp/window.hpp"
#include "update/install.hpp"
#include "update/status.hpp"

#include <functional>

namespace lib {

namespace {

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
Answer boolean(bool value) { return {Answer::Kind::Resolve, value ? "true" : "false"}; }
Answer reject(const base::Error& error) { return {Answer::Kind::Reject, error.message()}; }
Answer never() { return {Answer::Kind::None, {}}; }

using Sync = Answer (*)(shell::App&, const CommandArgs&);
using Async = base::Task<Answer> (*)(shell::App&, const CommandArgs&);

struct Command {
    CommandInfo info;
    Sync sync = nullptr;
    Async async = nullptr;
};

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

dictation::AppState& state(shell::App& app) { return app.state<dictation::AppState>(); }

// Sync bodies, in the order of the table.

Answer account(shell::App& app, const CommandArgs&) { return json(commands::account(state(app)).to_json()); }

Answer update_preferences(shell::App& app, const CommandArgs& args) {
    auto node = args.required("patch");
    if (!node) {
        return reject(node.error());
    }
    auto patch = commands::read_preferences_patch(**node);
    if (!patch) {
        return reject(args.invalid("patch", patch.error()));
    }
    auto view = commands::update_preferences(app, *patch);
    if (!view) {
        return reject(view.error());
    }
    return json(view->to_json());
}

Answer finish_onboarding(shell::App& app, const CommandArgs&) {
    return json(commands::finish_onboarding(app).to_json());
}

Answer permissions(shell::App& app, const CommandArgs&) { return json(commands::permissions(app).to_json()); }

Answer request_microphone(shell::App& app, const CommandArgs&) {
    return json(commands::request_microphone(app).to_json());
}

Answer open_privacy_settings(shell::App&, const CommandArgs& args) {
    auto which = args.required_string("which");
    if (!which) {
        return reject(which.error());
    }
    platform::open_privacy_settings(*which);
    return null();
}

Answer restart_app(shell::App& app, const CommandArgs&) {
    commands::restart_app(app);
    return never();
}

Answer microphones(shell::App& app, const CommandArgs&) { return json(commands::microphones(app).to_json()); }

Answer set_microphone(shell::App& app, const CommandArgs& args) {
    auto id = args.optional_string("id");
    if (!id) {
        return reject(id.error());
    }
    return json(commands::set_microphone(app, *id).to_json());
}

Answer set_template(shell::App& app, const CommandArgs& args) {
    auto id = args.optional_i64("noteTemplateId");
    if (!id) {
        return reject(id.error());
    }
    commands::set_template(app, *id);
    return null();
}

Answer chord_keys(shell::App&, const CommandArgs&) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& key : hotkey::chord_keys()) {
        list.push_back(key.to_json());
    }
    return json(list);
}

Answer cancel_hotkey_capture(shell::App&, const CommandArgs&) {
    hotkey::cancel_capture();
    return null();
}

Answer preview_sound(shell::App& app, const CommandArgs&) {
    commands::preview_sound(app);
    return null();
}

Answer update_status(shell::App& app, const CommandArgs&) {
    return json(update::update_status(app).to_json());
}

Answer dismiss_update(shell::App& app, const CommandArgs&) {
    update::dismiss_update(app);
    return null();
}

Answer show_main(shell::App& app, const CommandArgs& args) {
    auto route = args.optional_string("route");
    if (!route) {
        return reject(route.error());
    }
    commands::show_main(app, *route);
    return null();
}

Answer hide_main(shell::App& app, const CommandArgs&) {
    commands::hide_main(app);
    return null();
}

Answer start_dictation(shell::App& app, const CommandArgs&) {
    dictation::start(app, true);
    return null();
}

Answer bar(shell::App& app, const CommandArgs&) { return json(commands::bar(app).to_json()); }

Answer set_picker_open(shell::App& app, const CommandArgs& args) {
    auto open = args.required_bool("open");
    if (!open) {
        return reject(open.error());
    }
    auto done = overlay::set_picker_open(app, *open);
    return done ? null() : reject(done.error());
}

Answer stop_dictation(shell::App& app, const CommandArgs& args) {
    auto deliver = args.required_bool("deliver");
    if (!deliver) {
        return reject(deliver.error());
    }
    dictation::finish(app, *deliver);
    return null();
}

Answer hide_overlay(shell::App& app, const CommandArgs&) {
    overlay::hide_bar(app);
    return null();
}

Answer toggle_pause(shell::App& app, const CommandArgs&) { return boolean(commands::toggle_pause(app)); }

// Async bodies. Each reads its arguments before its first wait, while the call's arguments are alive.

base::Task<Answer> sign_in(shell::App& app, const CommandArgs& args) {
    auto email = args.required_string("email");
    if (!email) {
        co_return reject(email.error());
    }
    auto password = args.required_string("password");
    if (!password) {
        co_return reject(password.error());
    }
    auto view = co_await commands::sign_in(app, std::move(*email), std::move(*password));
    co_return view ? json(view->to_json()) : reject(view.error());
}

base::Task<Answer> request_code(shell::App& app, const CommandArgs& args) {
    auto email = args.required_string("email");
    if (!email) {
        co_return reject(email.error());
    }
    auto done = co_await commands::request_code(app, std::move(*email));
    co_return done ? null() : reject(done.error());
}

base::Task<Answer> verify_code(shell::App& app, const CommandArgs& args) {
    auto email = args.required_string("email");
    if (!email) {
        co_return reject(email.error());
    }
    auto code = args.required_string("code");
    if (!code) {
        co_return reject(code.error());
    }
    auto view = co_await commands::verify_code(app, std::move(*email), std::move(*code));
    co_return view ? json(view->to_json()) : reject(view.error());
}

base::Task<Answer> sign_out(shell::App& app, const CommandArgs&) {
    auto view = co_await commands::sign_out(app);
    co_return view ? json(view->to_json()) : reject(view.error());
}

base::Task<Answer> templates(shell::App& app, const CommandArgs&) {
    auto list = co_await commands::templates(app);
    co_return list ? json(list->to_json()) : reject(list.error());
}

base::Task<Answer> record_hotkey(shell::App& app, const CommandArgs&) {
    auto view =
        co_await commands::record_hotkey(app, [&app](std::string key, std::vector<std::string> modifiers) {
            commands::push_hotkey_task(app, std::move(key), std::move(modifiers));
        });
    if (!view) {
        co_return reject(view.error());
    }
    co_return *view ? json((*view)->to_json()) : null();
}

base::Task<Answer> install_update(shell::App& app, const CommandArgs&) {
    // Nothing answers an install that goes ahead: the program restarts or ends.
    auto refused = co_await update::install(app);
    co_return refused ? Answer{Answer::Kind::Reject, std::move(*refused)} : never();
}

base::Task<Answer> open_webapp(shell::App& app, const CommandArgs& args) {
    auto path = args.optional_string("path");
    if (!path) {
        co_return reject(path.error());
    }
    // The answer is null whatever the opening reports; unlike the first screen, nothing falls back.
    (void)co_await webapp::open(app, std::move(*path));
    co_return null();
}

base::Task<Answer> copy_dictation(shell::App& app, const CommandArgs&) {
    auto copied = co_await commands::copy_dictation(app);
    co_return copied ? boolean(*copied) : reject(copied.error());
}

constexpr CommandKind S = CommandKind::Sync;
constexpr CommandKind A = CommandKind::Async;

const std::array<Command, 33> COMMANDS{{
    {{"account", S}, account},
    {{"sign_in", A}, nullptr, sign_in},
    {{"request_code", A}, nullptr, request_code},
    {{"verify_code", A}, nullptr, verify_code},
    {{"sign_out", A}, nullptr, sign_out},
    {{"update_preferences", S}, update_preferences},
    {{"finish_onboarding", S}, finish_onboarding},
    {{"permissions", S}, permissions},
    {{"request_microphone", S}, request_microphone},
    {{"request_accessibility", S}, permissions},
    {{"open_privacy_settings", S}, open_privacy_settings},
    {{"restart_app", S}, restart_app},
    {{"microphones", S}, microphones},
    {{"set_microphone", S}, set_microphone},
    {{"templates", A}, nullptr, templates},
    {{"set_template", S}, set_template},
    {{"chord_keys", S}, chord_keys},
    {{"record_hotkey", A}, nullptr, record_hotkey},
    {{"cancel_hotkey_capture", S}, cancel_hotkey_capture},
    {{"preview_sound", S}, preview_sound},
    {{"update_status", S}, update_status},
    {{"install_update", A}, nullptr, install_update},
    {{"dismiss_update", S}, dismiss_update},
    {{"show_main", S}, show_main},
    {{"hide_main", S}, hide_main},
    {{"open_webapp", A}, nullptr, open_webapp},
    {{"start_dictation", S}, start_dictation},
    {{"bar", S}, bar},
    {{"set_picker_open", S}, set_picker_open},
    {{"stop_dictation", S}, stop_dictation},
    {{"copy_dictation", A}, nullptr, copy_dictation},
    {{"hide_overlay", S}, hide_overlay},
    {{"toggle_pause", S}, toggle_pause},
}};

// One asynchronous call: reads its arguments from its own copy of the call, awaits the body and
// answers. Nobody awaits or cancels it, so it ends even when the page that called has gone.
base::Task<void> run_async(shell::App& app,
                           std::string command,
                           shell::InvokeBody body,
                           std::shared_ptr<shell::Responder> responder,
                           Async fn) {
    const CommandArgs args(command, body);
    send(*responder, co_await fn(app, args));
}

} // namespace

const std::array<CommandInfo, 33>& command_table() {
    static const std::array<CommandInfo, 33> table = [] {
        std::array<CommandInfo, 33> out{};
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
        if (command.sync != nullptr) {
            const CommandArgs args(invoke.command, invoke.body);
            send(*invoke.responder, command.sync(invoke.app, args));
        } else {
            invoke.app.runtime().spawn(run_async(invoke.app, invoke.command, std::move(invoke.body),
                                                 invoke.responder, command.async),
                                       "the command " + invoke.command);
        }
        return true;
    }
    return false;
}

} // namespace lib
