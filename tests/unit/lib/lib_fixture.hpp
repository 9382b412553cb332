#pragma once

#include "base/json.hpp"
#include "lib/managed_engine.hpp"
#include "shell/invoke.hpp"
#include "state/app_state.hpp"
#include "state/engine.hpp"
#include "support/environment.hpp"
#include "support/fake_services.hpp"
#include "support/files.hpp"
#include "support/headless_app.hpp"
#include "update/pending.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace test {

// A headless application with the engine's state, its settings and data in a folder of its own.
class LibFixture : public ::testing::Test {
  protected:
    LibFixture() {
        test::set_env("APPDATA", (dir_ / "config").string());
        test::set_env("LOCALAPPDATA", (dir_ / "data").string());
        test::set_env("XDG_CONFIG_HOME", (dir_ / "xdg").string());
        test::unset_env("DISPLAY"); // no desktop: the keyboard hook reports that it cannot be installed
        app_.manage(std::make_shared<dictation::AppState>());
        app_.manage(std::make_shared<update::Pending>());
        lib::manage_engine(app_);
        engine_ = &app_.state<dictation::Engine>();
    }
    dictation::AppState& state() { return app_.state<dictation::AppState>(); }

    void write_settings(const std::string& json) {
        std::filesystem::create_directories(dir_ / "config" / "Orvane Desktop");
        std::ofstream(dir_ / "config" / "Orvane Desktop" / "settings.json", std::ios::binary) << json;
    }

    // One call of the command table; the answer once it came (pumping the main thread meanwhile).
    struct Answer {
        bool known = false;
        std::optional<bool> ok;
        std::string text;
    };
    Answer call(const std::string& command, std::optional<std::string> args_json = "{}", bool bytes = false);

    static inline int counter_ = 0;
    // First, so that it goes after the application, whose tasks may still be saving into it.
    TempFolder folder_{"orvane-lib-" + std::to_string(test::process_id()) + "-" + std::to_string(++counter_)};
    const std::filesystem::path& dir_ = folder_.path();
    FakeServices fakes_;
    HeadlessApp app_{fakes_.services()};
    dictation::Engine* engine_ = nullptr; // the wiring's record, managed in app_
};

} // namespace test
