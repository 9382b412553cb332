/*
 * Gives the tray tests a headless application with an AppState and a set of TrayActions that only
 * write down what was asked of them. SetUp registers both before the test body runs, so a tray
 * handler called with app_ finds them there.
 */
#pragma once

#include "lib/tray.hpp"
#include "state/app_state.hpp"
#include "support/headless_app.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace test {

// A headless App whose tray actions record what they were asked, in one list.
class TrayFixture : public ::testing::Test {
  protected:
    using Calls = std::vector<std::string>;

    void SetUp() override {
        app_.manage(std::make_shared<dictation::AppState>());
        auto actions = std::make_shared<lib::TrayActions>();
        actions->start_dictation = [this] { calls_.push_back("start latched"); };
        actions->abort_dictation = [this] { calls_.push_back("abort"); };
        actions->open_webapp_or_settings = [this](std::optional<std::string> path) {
            calls_.push_back("open webapp " + path.value_or("(no path)"));
        };
        actions->check_for_updates = [this] { calls_.push_back("check for updates"); };
        // Keeps the item it is handed instead of adding a line to calls_, so this action does not
        // show in the expected lists.
        actions->keep_update_item = [this](std::shared_ptr<lib::TrayItem> item) {
            update_item_ = std::move(item);
        };
        app_.manage(actions);
    }

    HeadlessApp app_;
    Calls calls_;
    std::shared_ptr<lib::TrayItem> update_item_;
};

} // namespace test
