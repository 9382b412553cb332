/*
 * Gives each start-at-login test a configuration folder of its own, an app with managed state and
 * an engine over both. SetUp must point the environment at the folder before the code under test
 * looks for its files. A test then picks a login item with one of the use helpers, or none, sets
 * the stored choice in memory and compares it afterwards with the settings file and the log.
 */
#pragma once

#include "autostart/autostart.hpp"
#include "base/log.hpp"
#include "platform/login_item.hpp"
#include "state/app_state.hpp"
#include "support/environment.hpp"
#include "support/fake_login_item.hpp"
#include "support/fake_services.hpp"
#include "support/files.hpp"
#include "support/headless_app.hpp"
#include "support/test_engine.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace test {

using spdlog::level::err;
using spdlog::level::warn;

inline const char* const TARGET = "orvane_desktop_lib::autostart";

// XDG_CONFIG_HOME points at a folder of the test's own: it holds the settings file and the autostart
// folder.
class StartAtLogin : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::test_folder("orvane-autostart");
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        test::unset_env("APPDATA");
        test::set_env("XDG_CONFIG_HOME", dir_.string());
        settings_file_ = dir_ / "Orvane Desktop" / "settings.json";
        entry_file_ = dir_ / "autostart" / "ai.orvane.desktop.desktop";
        // The state must be managed before the engine is made, because state() looks it up in the
        // app.
        app_.manage(std::make_shared<dictation::AppState>());
        engine_.emplace(test::make_engine(app_, state()));
    }
    void TearDown() override {
        test::unset_env("XDG_CONFIG_HOME");
        std::filesystem::remove_all(dir_);
    }

    dictation::AppState& state() { return app_.state<dictation::AppState>(); }
    // Changes the setting in memory and saves nothing, so a settings file found later was written
    // by the code under test.
    void set_setting(std::optional<bool> value) {
        state().settings.with([&](dictation::Settings& s) { s.start_at_login = value; });
    }
    std::optional<bool> setting() {
        return state().settings.with([](const dictation::Settings& s) { return s.start_at_login; });
    }
    // The start_at_login line of the settings file, or "" when no file was written.
    std::string saved_setting() {
        if (!std::filesystem::exists(settings_file_)) {
            return "";
        }
        auto text = read_file(settings_file_);
        auto at = text.find("\"start_at_login\": ");
        // 18 is the length of the quoted key with its colon and space. The value ends at a comma
        // or, for the last key, at the line break: "start_at_login": null, gives null.
        return text.substr(at + 18, text.find_first_of(",\n", at) - at - 18);
    }
    void use_xdg(const std::filesystem::path& executable = "/usr/bin/orvane-desktop") {
        auto item = platform::make_login_item({"Orvane", executable, {"--background"}});
        ASSERT_TRUE(item) << item.error().chain();
        use(std::move(*item));
    }
    // The reference stays good because fakes_ shares ownership of the item, until another call to
    // use() replaces it.
    test::FakeLoginItem& use_fake() {
        auto fake = std::make_shared<test::FakeLoginItem>();
        use(fake);
        return *fake;
    }
    void use(std::shared_ptr<platform::LoginItem> item) {
        fakes_.login_item = std::move(item);
        app_.provide(fakes_.services());
        // The engine is made anew after the services are provided, so that it works with the new
        // login item.
        engine_.emplace(test::make_engine(app_, state()));
    }
    void write_entry(const std::string& text) {
        std::filesystem::create_directories(entry_file_.parent_path());
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the test goes on to read the entry.
        std::ofstream(entry_file_, std::ios::binary) << text;
    }

    std::filesystem::path dir_;
    std::filesystem::path settings_file_;
    std::filesystem::path entry_file_;
    test::FakeServices fakes_;
    // Built from fakes_, which must therefore be declared first.
    test::HeadlessApp app_{fakes_.services()};
    std::optional<dictation::Engine> engine_;
    base::log::Capture logs_;
};

} // namespace test
