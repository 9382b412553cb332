#pragma once

#include "base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dictation {

struct AppState;

// The service address used until the user names another.
inline constexpr std::string_view DEFAULT_BASE_URL = "https://app.orvane.ai";

// The older form's fixed key names.
enum class ModifierKey { Fn, RightCtrl, LeftCtrl, RightAlt, RightShift };

std::string_view modifier_key_name(ModifierKey key);
std::uint32_t modifier_key_vk(ModifierKey key);

struct Hotkey {
    std::string id = "ControlRight"; // key code name of the key table
    std::vector<std::string> modifiers;
    std::uint64_t double_tap_ms = 400;
    // The older form; always absent once read.
    std::optional<std::uint32_t> code;
    std::optional<ModifierKey> key;

    bool operator==(const Hotkey&) const = default;
};

struct Microphone {
    std::string id;
    std::string name;
    bool operator==(const Microphone&) const = default;
};

enum class Theme { Dark, Light, System };

std::string_view theme_name(Theme theme);
std::optional<Theme> theme_from_name(std::string_view name);

struct Settings {
    std::string base_url{DEFAULT_BASE_URL};
    std::optional<std::int64_t> note_template_id;
    bool template_chosen = false;
    std::string language;
    Hotkey hotkey;
    bool onboarding_complete = false;
    std::optional<std::string> account_email;
    bool ai_cleanup = true;
    bool sounds = true;
    Theme theme = Theme::Dark;
    std::optional<Microphone> microphone;
    bool save_dictations = true;
    std::optional<bool> start_at_login;
    std::optional<std::string> dismissed_update;

    // The defaults of a first start.
    static Settings defaults() { return Settings{}; }

    bool operator==(const Settings&) const = default;
};

// "APPDATA", else $XDG_CONFIG_HOME, else ~/.config, then "Orvane Desktop/settings.json". The folder is
// created; nothing when no folder can be had.
std::optional<std::filesystem::path> settings_path();

// Reads the file; the defaults when it is missing, larger than base::json::MAX_TEXT_BYTES or breaks any
// reading rule. Never fails.
Settings load_settings();

// The reading rules, on the file's text (the older shortcut form is not yet migrated).
[[nodiscard]] base::Result<Settings> read_settings(std::string_view text);

// Turns the older shortcut form into a key code name and drops it.
void migrate_hotkey(Hotkey& hotkey);

// The file's text: two-space indented, all fourteen keys in order, absent members as null.
std::string render_settings(const Settings& settings);

// Writes the file: a temporary file beside it, flushed to the disk, then renamed over it with the old
// file's permissions, so a failed write or a power cut keeps the old one. A symbolic link is written
// through to the file it leads to. A file without write permission fails ("Permission denied (os error
// 13)") and stays. A file that does not read as settings is first kept beside as
// "settings.json.unreadable" (replacing an older one), with a Warn line naming it.
[[nodiscard]] base::Result<void> write_settings(const Settings& settings);

// Copies the settings under their lock and writes them; logs a failure. Saves are serialised, and a save
// never replaces a newer copy already on disk.
void save_settings(AppState& state);

// A change that stands only once it is on disk: `change` is applied to a copy, the copy is written, and
// only then is `change` applied to the settings themselves (with `applied` after it, under the same
// lock). A failed write changes nothing and is logged and returned as "could not save settings: …".
// Other changes made meanwhile are kept and saved too. `change` must give the same result both times.
[[nodiscard]] base::Result<void> change_settings(AppState& state,
                                                 const std::function<void(Settings&)>& change,
                                                 const std::function<void(Settings&)>& applied = {});

} // namespace dictation
