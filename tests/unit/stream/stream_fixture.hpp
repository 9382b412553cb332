#pragma once

#include "api/device.hpp"
#include "api/records.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"
#include "recogniser/fake_recogniser.hpp"
#include "secrets/session.hpp"
#include "service/fake_service.hpp"
#include "state/app_state.hpp"
#include "state/service_account.hpp"
#include "stream/stt_token.hpp"
#include "support/eventually.hpp"
#include "support/headless_app.hpp"
#include "support/test_engine.hpp"

#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace stream::testing {

using namespace std::chrono_literals;

inline constexpr const char* ACCOUNT = "ada@example.com";
inline constexpr const char* ACCESS_TOKEN = "service-access-token";
inline constexpr const char* RECOGNISER_TOKEN = "recogniser-token";
inline constexpr const char* LOG_TARGET = "orvane_desktop_lib::stream";

// A signed-in account with a fresh session against a fake service, and shortened limits.
class StreamFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        base::Durations limits;
        // The limits a test waits to run out set their own short values; these hold on two busy cores,
        // where a TLS handshake or the recogniser's next message may take seconds.
        limits.socket_open = test::EVENT_LIMIT;
        limits.outstanding_words = test::EVENT_LIMIT;
        limits.live_transcript = test::EVENT_LIMIT;
        limits.socket_close = 300ms;
        base::set_durations(limits);
        app_.manage(std::make_shared<dictation::AppState>());
        engine_.emplace(test::make_engine(app_, state()));
        state().settings.with([&](dictation::Settings& s) {
            s.base_url = service_.base_url();
            s.account_email = ACCOUNT;
        });
        state().session.set(std::make_shared<secrets::Session>(
            secrets::Session{ACCESS_TOKEN, "refresh", api::unix_now() + 3600, ACCOUNT, std::nullopt}));
    }
    void TearDown() override { base::set_durations({}); }

    dictation::AppState& state() { return app_.state<dictation::AppState>(); }
    dictation::Engine& engine() { return *engine_; }
    // The address and account the settings hold now, as a dictation starting now pins them.
    dictation::ServiceAccount pinned() { return dictation::current_service_account(state()); }

    // Caches a bootstrap record that advertises `url` and a recogniser token for this account, so that
    // opening the socket needs no request.
    void advertise(const std::string& url, api::Stt stt = {}) {
        stt.websocket_url = url;
        cache_stt(std::move(stt));
        state().stt_token.set(std::make_shared<SttTokenCache>(SttTokenCache{
            RECOGNISER_TOKEN, api::unix_now() + 600, service_.base_url(), std::string(ACCOUNT)}));
    }
    void cache_stt(api::Stt stt) {
        auto record = std::make_shared<api::Bootstrap>();
        record->default_language = "en";
        record->stt = std::move(stt);
        state().bootstrap.set(record);
    }

    std::vector<nlohmann::json> interim_events() const {
        std::vector<nlohmann::json> payloads;
        for (const auto& event : app_.events_named("dictation://interim")) {
            payloads.push_back(event.payload);
        }
        return payloads;
    }

    // True when some log record of the stream holds `text`.
    bool logged(spdlog::level::level_enum level, const std::string& message) const {
        return log_.contains(level, LOG_TARGET, message);
    }
    bool log_mentions(const std::string& text) const {
        for (const auto& record : log_.records()) {
            if (record.message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    base::log::Capture log_;
    fake::FakeService service_;
    test::HeadlessApp app_;
    std::optional<dictation::Engine> engine_;
};

using test::eventually;

// Runs a coroutine on a strand of the run time, as the live recognition task does, and waits for it.
template <class T>
T on_strand(base::Runtime& runtime, std::function<base::Task<T>(base::asio::any_io_executor)> body) {
    auto strand = base::asio::make_strand(runtime.executor());
    return base::block_on(runtime, base::asio::co_spawn(strand, body(strand), base::asio::use_awaitable));
}

inline nlohmann::json interim(const std::string& text, const std::string& words) {
    return {{"text", text}, {"interim", words}};
}

} // namespace stream::testing
