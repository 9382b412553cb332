/*
 * Signs accounts in and out and builds the view of them that the pages receive. Both sign-in
 * commands wrap their token exchange in a function and hand it to `sign_in_by`, which passes the
 * session on to `finish_sign_in`. Signing out runs `forget_account` locally and then `log_out` for
 * the service and the stored entry. These flows suspend and can overlap, so they share
 * `account_epoch`: starting to complete a sign-in or forgetting an account raises it, and a flow
 * compares it with its own number before it keeps or removes anything.
 */
#include "commands/account_flows.hpp"

#include "account/account_config.hpp"
#include "account/client_from_state.hpp"
#include "api/auth.hpp"
#include "api/bootstrap.hpp"
#include "secrets/stored_session.hpp"

#include <functional>
#include <memory>

namespace commands {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Both ways of signing in: a client from the settings, the token exchange, then the completion.
base::Task<base::Result<AccountView>>
sign_in_by(dictation::Engine& engine,
           std::function<base::Task<base::Result<secrets::Session>>(api::ApiClient)> exchange) {
    // Without a usable client the exchange is never started, and the account stays as it was.
    auto client = api::client_from_state(engine.state);
    if (!client) {
        co_return tl::unexpected(client.error());
    }
    // `exchange` is a by-value parameter, so it and the strings it captured live in this
    // coroutine's frame until the await is over.
    auto session = co_await exchange(std::move(*client));
    if (!session) {
        co_return tl::unexpected(session.error());
    }
    co_return co_await finish_sign_in(engine, std::move(*session));
}

} // namespace

nlohmann::ordered_json AccountView::to_json() const {
    nlohmann::ordered_json out;
    out["signed_in"] = signed_in;
    out["email"] = optional_text(email);
    out["full_name"] = optional_text(full_name);
    out["base_url"] = base_url;
    out["onboarding_complete"] = onboarding_complete;
    out["ai_cleanup"] = ai_cleanup;
    out["sounds"] = sounds;
    out["theme"] = std::string(dictation::theme_name(theme));
    out["save_dictations"] = save_dictations;
    out["start_at_login"] = start_at_login;
    out["hotkey"] = hotkey.to_json();
    out["double_tap_ms"] = double_tap_ms;
    out["hold_ms"] = hold_ms;
    return out;
}

AccountView account(dictation::AppState& state) {
    const dictation::Settings settings = state.settings.get();
    // The shared pointer keeps the session alive here even if a sign-out empties the slot
    // meanwhile.
    const std::shared_ptr<secrets::Session> session = state.session.get();
    AccountView view;
    // The stored e-mail decides this, not the cached session, so the account shows as signed in
    // before a session has been read; the name is null until then.
    view.signed_in = settings.account_email.has_value();
    view.email = settings.account_email;
    view.full_name = session ? session->full_name : std::nullopt;
    view.base_url = settings.base_url;
    view.onboarding_complete = settings.onboarding_complete;
    view.ai_cleanup = settings.ai_cleanup;
    view.sounds = settings.sounds;
    view.theme = settings.theme;
    view.save_dictations = settings.save_dictations;
    // A login start that was never set is shown as off.
    view.start_at_login = settings.start_at_login.value_or(false);
    view.hotkey = hotkey::hotkey_view(settings.hotkey);
    // `hold_ms` is not a setting and keeps the view's default, HOLD_MS.
    view.double_tap_ms = settings.hotkey.double_tap_ms;
    return view;
}

std::optional<secrets::Session> forget_account(dictation::Engine& engine) {
    auto& state = engine.state;
    // Raised first: a token refresh or a session read still on its way must not bring the session back.
    state.account_epoch.fetch_add(1);
    std::shared_ptr<secrets::Session> session = state.session.take();
    state.bootstrap.take();
    state.stt_token.take();
    state.settings.with([](dictation::Settings& settings) { settings.account_email.reset(); });
    dictation::save_settings(state);
    // Nothing here means that no session was cached, not that none is stored; `log_out` then looks
    // for the stored one.
    if (!session) {
        return std::nullopt;
    }
    // A copy, because others may still share the cached object.
    return *session;
}

base::Task<base::Result<AccountView>> finish_sign_in(dictation::Engine& engine, secrets::Session session) {
    auto& state = engine.state;
    // fetch_add returns the old value, so 1 is added to get this sign-in's own number: from 4 the
    // counter goes to 5, and `epoch` is 5. Any later sign-in or sign-out makes `current` false.
    const std::uint64_t epoch = state.account_epoch.fetch_add(1) + 1;
    auto current = [&state, epoch] { return state.account_epoch.load() == epoch; };
    // Whatever was cached for the previous account must not serve this one, even when the fetch below fails.
    state.bootstrap.take();
    state.stt_token.take();

    co_await secrets::save_session(*engine.sessions, session, current);
    // The check runs while the slot is held. `forget_account` raises the epoch before it takes the
    // slot, so either this check sees the new number, or the session is stored first and then
    // taken out. Checking before `with` would leave a gap in which a signed-out session could come
    // back.
    const bool cached = state.session.with([&](std::shared_ptr<secrets::Session>& slot) {
        if (!current()) {
            return false;
        }
        slot = std::make_shared<secrets::Session>(session);
        return true;
    });
    if (!cached) {
        co_return account(state);
    }
    // Checked again for the same reason, as a sign-out may come between the two slots; it clears
    // the e-mail after raising the epoch.
    const bool recorded = state.settings.with([&](dictation::Settings& settings) {
        if (!current()) {
            return false;
        }
        settings.account_email = session.email;
        return true;
    });
    if (!recorded) {
        co_return account(state);
    }
    dictation::save_settings(state);

    auto client = api::client_from_state(state);
    if (!client) {
        co_return tl::unexpected(client.error());
    }
    auto record = co_await api::fetch_bootstrap(*client, session.access_token);
    // The fetch may take long enough for another account to take over, so the record is applied
    // under the epoch this sign-in began with.
    if (record) {
        dictation::apply_bootstrap_if_current(engine, std::move(*record), epoch);
    }
    co_return account(state);
}

// WORKAROUND: the exchanges are named locals, not lambdas written inside the co_await: g++ 12 destroys
// such a lambda's captures twice (fixed in g++ 13).
base::Task<base::Result<AccountView>>
sign_in(dictation::Engine& engine, std::string email, std::string password) {
    // The lambda owns its strings, since the call happens later, inside `sign_in_by`, once a
    // client has been built.
    std::function<base::Task<base::Result<secrets::Session>>(api::ApiClient)> exchange =
        [email = std::move(email), password = std::move(password)](api::ApiClient client) {
            return api::log_in(std::move(client), email, password);
        };
    co_return co_await sign_in_by(engine, std::move(exchange));
}

base::Task<base::Result<AccountView>>
verify_code(dictation::Engine& engine, std::string email, std::string code) {
    std::function<base::Task<base::Result<secrets::Session>>(api::ApiClient)> exchange =
        [email = std::move(email), code = std::move(code)](api::ApiClient client) {
            return api::verify_code(std::move(client), email, code);
        };
    co_return co_await sign_in_by(engine, std::move(exchange));
}

base::Task<base::Result<void>> request_code(dictation::Engine& engine, std::string email) {
    // This touches no session or setting, so it needs no epoch.
    auto client = api::client_from_state(engine.state);
    if (!client) {
        co_return tl::unexpected(client.error());
    }
    co_return co_await api::request_code(*client, std::move(email));
}

base::Task<base::Result<AccountView>> sign_out(dictation::Engine& engine) {
    // The local part comes first, so the account is already forgotten while the service is slow or
    // out of reach. The session taken out still carries the refresh token that `log_out` sends.
    std::optional<secrets::Session> taken = forget_account(engine);
    if (engine.clear_site) {
        engine.clear_site();
    }
    co_await log_out(engine, std::move(taken));
    co_return account(engine.state);
}

base::Task<void> log_out(dictation::Engine& engine, std::optional<secrets::Session> session) {
    auto& state = engine.state;
    // A sign-in while this runs (the server call may take its whole limit) owns the stored entry then.
    const std::uint64_t epoch = state.account_epoch.load();
    auto current = [&state, epoch] { return state.account_epoch.load() == epoch; };
    if (!session) {
        auto stored = co_await secrets::read_session(*engine.sessions);
        // What was read may by now belong to the new account, so it is dropped before its token
        // can be revoked.
        if (!current()) {
            co_return;
        }
        session = std::move(stored);
    }
    auto client = api::client_from_state(state);
    // With no client or no session the service is not called, but the stored entry is still dealt
    // with below.
    if (client && session) {
        (void)co_await api::log_out(*client, session->refresh_token);
    }
    // `current` goes along because the server call may have outlasted a new sign-in, whose entry
    // must stay.
    co_await secrets::erase_session(*engine.sessions, current);
}

} // namespace commands
