#pragma once

#include "account/account_config.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"
#include "secrets/stored_session.hpp"
#include "service/fake_service.hpp"
#include "state/app_state.hpp"
#include "support/environment.hpp"
#include "support/fake_credential_store.hpp"
#include "support/fake_services.hpp"
#include "support/headless_app.hpp"
#include "support/test_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace account_test {

inline base::Task<int> finished(base::Task<void> task) {
    co_await std::move(task);
    co_return 0;
}

// The account code against the fake service over loopback, an in-memory credential store, the
// application state and a settings folder of the test's own.
class AccountFixture : public testing::Test {
  protected:
    AccountFixture() {
        dir_ = std::filesystem::temp_directory_path() /
               ("orvane-account-" + std::to_string(test::process_id()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(dir_);
        test::set_env("APPDATA", dir_.string());
        test::set_env("HOSTNAME", "PC-17");
        app_.manage(state_);
        engine_.emplace(test::make_engine(app_, *state_));
        engine_->apply_theme_setting = [this] { ++theme_pushes_; };
        engine_->clear_site = [this] { ++site_clears_; };
        state_->settings.with([&](dictation::Settings& s) { s.base_url = service_.base_url(); });
    }

    ~AccountFixture() override {
        store_->release_reads();
        // Work still on the run time (a sign-out's erase, for one) holds the engine, which goes first.
        app_.runtime().shutdown();
        base::set_durations(base::Durations{});
        test::unset_env("APPDATA");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    template <class T> T run(base::Task<T> task) { return base::block_on(app_.runtime(), std::move(task)); }
    void run(base::Task<void> task) { base::block_on(app_.runtime(), finished(std::move(task))); }

    // Starts the task on the run time; the future gives its value.
    template <class T> std::future<T> start(base::Task<T> task) {
        return std::async(std::launch::async,
                          [this, t = std::make_shared<base::Task<T>>(std::move(task))]() mutable {
                              return base::block_on(app_.runtime(), std::move(*t));
                          });
    }

    // A signed-in account whose session is cached and stored.
    void sign_in_locally(const secrets::Session& session) {
        state_->session.set(std::make_shared<secrets::Session>(session));
        store_->put("ai.orvane.desktop", "session", secrets::render_session(session));
        state_->settings.with([&](dictation::Settings& s) { s.account_email = session.email; });
    }

    std::optional<std::string> stored() const { return store_->stored("ai.orvane.desktop", "session"); }
    std::shared_ptr<secrets::Session> cached() const { return state_->session.get(); }
    std::optional<std::string> account_email() const { return state_->settings.get().account_email; }

    // The settings file as written, or nothing.
    std::optional<std::string> settings_file() const {
        std::ifstream in(dir_ / "Orvane Desktop" / "settings.json");
        if (!in) {
            return std::nullopt;
        }
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // True when no log record holds any of the texts.
    bool logs_leave_out(std::initializer_list<std::string_view> secrets_) const {
        for (const auto& record : logs_.records()) {
            for (std::string_view secret : secrets_) {
                if (record.message.find(secret) != std::string::npos) {
                    ADD_FAILURE() << "logged: " << record.message;
                    return false;
                }
            }
        }
        return true;
    }

    void shorten(std::chrono::milliseconds request,
                 std::chrono::milliseconds session_read = std::chrono::seconds(20)) {
        base::Durations d;
        d.request = request;
        d.session_read = session_read;
        base::set_durations(d);
    }

    static int& counter() {
        static int value = 0;
        return value;
    }

    std::filesystem::path dir_;
    base::log::Capture logs_;
    fake::FakeService service_;
    test::FakeServices fakes_;
    std::shared_ptr<test::FakeCredentialStore> store_ = fakes_.credentials;
    std::shared_ptr<dictation::AppState> state_ = std::make_shared<dictation::AppState>();
    std::atomic<int> theme_pushes_{0};
    std::atomic<int> site_clears_{0};
    test::HeadlessApp app_{fakes_.services()};
    std::optional<dictation::Engine> engine_;
};

} // namespace account_test
