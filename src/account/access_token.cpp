#include "account/access_token.hpp"

#include "api/auth.hpp"
#include "api/device.hpp"
#include "secrets/stored_session.hpp"
#include "state/app_state.hpp"

#include <functional>
#include <memory>

namespace dictation {

namespace {

constexpr std::string_view SIGNED_OUT = "Sign in to Orvane first";
constexpr std::string_view UNREADABLE =
    "Your saved Orvane sign-in could not be read \xE2\x80\x94 please sign in again";

// Sign-ins and sign-outs that overtake a call make it start over; more than this many in one call
// would mean the account is changing all the time, and the call gives up as if signed out.
constexpr int MAX_ROUNDS = 4;

// Caches the session unless a sign-in or sign-out came after `epoch`; the test and the store happen
// under the session lock, which the sign-out takes after raising the epoch.
bool cache_if_current(AppState& state, std::uint64_t epoch, const secrets::Session& session) {
    return state.session.with([&](std::shared_ptr<secrets::Session>& slot) {
        if (state.account_epoch.load() != epoch) {
            return false;
        }
        slot = std::make_shared<secrets::Session>(session);
        return true;
    });
}

} // namespace

base::Task<base::Result<std::string>> access_token(Engine& engine, api::ApiClient client) {
    auto& state = engine.state;
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        const std::uint64_t epoch = state.account_epoch.load();
        std::shared_ptr<secrets::Session> cached = state.session.get();
        secrets::Session current;
        if (cached) {
            current = *cached;
        } else {
            const bool signed_in =
                state.settings.with([](const Settings& s) { return s.account_email.has_value(); });
            if (!signed_in) {
                co_return base::fail(std::string(SIGNED_OUT));
            }
            std::optional<secrets::Session> stored = co_await secrets::read_session(*engine.sessions);
            if (!stored) {
                // Only the account this call started with is signed out; a sign-in since then stands.
                // Work still on its way for that account must not bring it back.
                const bool cleared = state.settings.with([&](Settings& s) {
                    if (state.account_epoch.load() != epoch) {
                        return false;
                    }
                    state.account_epoch.fetch_add(1);
                    s.account_email.reset();
                    return true;
                });
                if (!cleared) {
                    continue;
                }
                save_settings(state);
                // A sign-out like any other: the site must not stay signed in as the account.
                if (engine.clear_site) {
                    engine.clear_site();
                }
                co_return base::fail(std::string(UNREADABLE));
            }
            if (!cache_if_current(state, epoch, *stored)) {
                continue;
            }
            current = std::move(*stored);
        }

        if (api::saturating_add(api::unix_now(), REFRESH_MARGIN) < current.expires_at) {
            co_return current.access_token;
        }
        auto fresh = co_await api::refresh_session(client, current);
        if (!fresh) {
            co_return tl::unexpected(fresh.error());
        }
        if (fresh->access_token == current.access_token) {
            co_return fresh->access_token;
        }
        if (state.account_epoch.load() != epoch) {
            continue;
        }
        std::function<bool()> still_current = [&state, epoch] { return state.account_epoch.load() == epoch; };
        co_await secrets::save_session(*engine.sessions, *fresh, std::move(still_current));
        if (!cache_if_current(state, epoch, *fresh)) {
            continue;
        }
        co_return fresh->access_token;
    }
    co_return base::fail(std::string(SIGNED_OUT));
}

namespace {

base::Task<base::Result<AccountClient>> with_token(Engine& engine,
                                                   base::Result<api::ApiClient> client,
                                                   std::optional<std::string> account,
                                                   std::uint64_t epoch) {
    if (!client) {
        co_return base::fail(std::move(client.error()));
    }
    auto token = co_await access_token(engine, *client);
    if (!token) {
        co_return base::fail(std::move(token.error()));
    }
    co_return AccountClient{std::move(*client), std::move(*token), std::move(account), epoch};
}

} // namespace

base::Task<base::Result<AccountClient>> account_client(Engine& engine) {
    auto& state = engine.state;
    const std::uint64_t epoch = state.account_epoch.load();
    std::optional<std::string> account;
    auto client = state.settings.with([&](const Settings& settings) {
        account = settings.account_email;
        return api::ApiClient::create(settings.base_url);
    });
    co_return co_await with_token(engine, std::move(client), std::move(account), epoch);
}

base::Task<base::Result<AccountClient>> account_client(Engine& engine, ServiceAccount pinned) {
    auto& state = engine.state;
    const std::uint64_t epoch = state.account_epoch.load();
    if (current_service_account(state) != pinned) {
        co_return base::fail(ACCOUNT_CHANGED);
    }
    co_return co_await with_token(engine, api::ApiClient::create(pinned.base_url),
                                  std::move(pinned.account_email), epoch);
}

} // namespace dictation
