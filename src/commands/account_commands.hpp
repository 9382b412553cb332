#pragma once

#include "api/api_client.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "commands/account_flows.hpp"
#include "commands/preferences.hpp"
#include "state/engine.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The preference, onboarding and note-template commands. Synchronous bodies: they run on the main
// thread, never fail, and write the settings file themselves before they answer.
namespace commands {

// What the dictation bar's template picker shows.
struct BarView {
    std::vector<api::Template> templates;
    std::vector<api::TemplateFolder> folders;
    std::optional<std::int64_t> note_template_id;
    bool template_applies = true;

    // {"templates", "folders", "note_template_id", "template_applies"}.
    nlohmann::ordered_json to_json() const;
    bool operator==(const BarView&) const = default;
};

// The double-tap window the pages may set, in milliseconds.
inline constexpr std::uint64_t MIN_DOUBLE_TAP_MS = 150;
inline constexpr std::uint64_t MAX_DOUBLE_TAP_MS = 1200;

// The refusal of a base address that would send the password in clear text to another computer.
inline constexpr std::string_view INSECURE_BASE_URL = api::INSECURE_BASE_URL;

// Writes the patched settings and, once they are on disk, applies the patch and arms the shortcut
// (under the settings lock); then registers or removes the login item, sets the tracker's double-tap
// window, re-themes when the theme changed and pushes the given preferences to the account in the
// background. A base address that is neither https: nor http: to this computer fails with
// INSECURE_BASE_URL, and a save that fails with its text ("could not save settings: …"); either way
// nothing is changed.
[[nodiscard]] base::Result<AccountView> update_preferences(dictation::Engine& engine,
                                                           const PreferencesPatch& patch);

// Marks onboarding done, saves and readies the microphone.
AccountView finish_onboarding(dictation::Engine& engine);

BarView bar(dictation::Engine& engine);

// Chooses the note template (none included: no template at all), saves and tells the pages
// ("dictation://bar").
void set_template(dictation::Engine& engine, std::optional<std::int64_t> note_template_id);

} // namespace commands
