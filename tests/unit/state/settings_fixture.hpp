/*
 * Gives the settings tests a private folder that APPDATA points to, and two reference files to
 * compare with. SetUp only names the settings file; a test creates it through write or through the
 * code under test.
 */
#pragma once

#include "support/environment.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace test {

// Points APPDATA at a folder of the test's own.
class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clears what an aborted run may have left before the folder is made anew.
        dir_ = test::test_folder("orvane-settings");
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        test::set_env("APPDATA", dir_.string());
        file_ = dir_ / "Orvane Desktop" / "settings.json";
    }
    void TearDown() override {
        // A test may have taken write permission from this folder, and remove_all could not empty
        // it then. The folder must exist by now, as this overload throws on a missing path.
        std::filesystem::permissions(dir_ / "Orvane Desktop", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        std::filesystem::remove_all(dir_);
        test::unset_env("APPDATA");
    }
    // Binary mode keeps line breaks as given, and the temporary stream is closed before the call
    // returns.
    void write(const std::string& text) {
        std::filesystem::create_directories(file_.parent_path());
        std::ofstream(file_, std::ios::binary) << text;
    }
    std::filesystem::path dir_;
    std::filesystem::path file_;
};

// Compared byte for byte, so key order, indentation and the missing final line break all count.
inline const char* const DEFAULTS_FILE = R"({
  "base_url": "https://app.orvane.ai",
  "note_template_id": null,
  "template_chosen": false,
  "language": "",
  "hotkey": {
    "id": "ControlRight",
    "modifiers": [],
    "double_tap_ms": 400
  },
  "onboarding_complete": false,
  "account_email": null,
  "ai_cleanup": true,
  "sounds": true,
  "theme": "dark",
  "microphone": null,
  "save_dictations": true,
  "start_at_login": null,
  "dismissed_update": null
})";

// Differs from the defaults in every field, with both integer limits, escaped quotes and unescaped
// UTF-8.
inline const char* const FULL_FILE = R"({
  "base_url": "https://notes.example.org",
  "note_template_id": -9223372036854775808,
  "template_chosen": true,
  "language": "de-DE",
  "hotkey": {
    "id": "F9",
    "modifiers": [
      "ctrl",
      "shift"
    ],
    "double_tap_ms": 18446744073709551615
  },
  "onboarding_complete": true,
  "account_email": "dr.müller@example.org",
  "ai_cleanup": false,
  "sounds": false,
  "theme": "system",
  "microphone": {
    "id": "alsa_input.usb-\"Mic\"",
    "name": "Desk Mic ✓"
  },
  "save_dictations": false,
  "start_at_login": true,
  "dismissed_update": "0.2.0"
})";

} // namespace test
