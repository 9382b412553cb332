/*
 * Gathers what one recogniser connection needs, in order of dependence: the service client first,
 * since both fetches go through it, then the settings, the token, and last the address built from
 * these and the connection itself. A failing step returns its error at once, so later steps can
 * rely on the earlier values. The engine's state holds two shared caches, read before a request is
 * made and refilled after it, provided the account epoch has not moved meanwhile.
 */
#include "stream/open_socket.hpp"

#include "account/access_token.hpp"
#include "api/api_client.hpp"
#include "api/bootstrap.hpp"
#include "api/device.hpp"
#include "base/durations.hpp"
#include "state/engine.hpp"
#include "stream/listen_url.hpp"
#include "stream/stt_token.hpp"

namespace stream {

base::Task<base::Result<OpenedSocket>>
open_socket(dictation::Engine& engine, dictation::ServiceAccount pinned, std::string language) {
    auto& state = engine.state;
    auto service = co_await dictation::account_client(engine, std::move(pinned));
    if (!service) {
        co_return base::fail(std::move(service.error()));
    }
    // A sign-in or sign-out meanwhile: nothing fetched here may be cached for the account any more.
    auto same_account = [&] { return state.account_epoch.load() == service->epoch; };
    const api::ApiClient& client = service->client;
    const std::optional<std::string>& account = service->account_email;

    auto stt =
        state.bootstrap.with([](const std::shared_ptr<api::Bootstrap>& cached) -> std::optional<api::Stt> {
            // A cached record without a socket address counts as a miss, so the bootstrap is
            // fetched again instead of failing on old settings.
            if (cached && !cached->stt.websocket_url.empty()) {
                return cached->stt;
            }
            return std::nullopt;
        });
    if (!stt) {
        auto record = co_await api::fetch_bootstrap(client, service->token);
        if (!record) {
            co_return base::fail(std::move(record.error()));
        }
        // Copied out before the record is moved into the cache. This open uses the fetched
        // settings even when the epoch has moved and nothing is cached.
        stt = record->stt;
        if (same_account()) {
            state.bootstrap.set(std::make_shared<api::Bootstrap>(std::move(*record)));
        }
    }

    auto token =
        state.stt_token.with([&, now = api::unix_now()](
                                 const std::shared_ptr<SttTokenCache>& cached) -> std::optional<std::string> {
            if (cached && cached->serves(client.base_url(), account, now)) {
                return cached->token;
            }
            return std::nullopt;
        });
    if (!token) {
        auto reply = co_await client.call(api::endpoints::STT_TOKEN, service->token);
        if (!reply) {
            co_return base::fail(std::move(reply.error()));
        }
        auto fetched = api::read_reply(*reply, SttToken::read);
        if (!fetched) {
            co_return base::fail(std::move(fetched.error()));
        }
        token = fetched->access_token;
        const auto reuse =
            std::chrono::duration_cast<std::chrono::seconds>(base::durations().stt_token_reuse);
        // The stamp is the current time plus the reuse span: at 1,000 with a span of 300 s it is
        // 1,300. The base URL and account go in as well, because `serves` is asked about both.
        auto entry = std::make_shared<SttTokenCache>(SttTokenCache{
            *token, api::unix_now() + static_cast<std::uint64_t>(reuse.count()), client.base_url(), account});
        if (same_account()) {
            state.stt_token.set(std::move(entry));
        }
    }

    // Reached with an empty address only after a fresh fetch, since the cache lookup passes over
    // such records.
    if (stt->websocket_url.empty()) {
        co_return base::fail("this server does not advertise a recogniser socket");
    }
    auto url = listen_url(*stt, *token, language);
    if (!url) {
        co_return base::fail(std::move(url.error()));
    }
    // The socket gets the executor this coroutine runs on, so its handlers run where the caller
    // does.
    auto socket = co_await Socket::connect(std::move(*url), co_await base::asio::this_coro::executor);
    if (!socket) {
        co_return base::fail(std::move(socket.error()).context("opening the recogniser socket"));
    }
    co_return OpenedSocket{std::move(*stt), std::move(*socket)};
}

} // namespace stream
