/*
 * Keeps the settings in one JSON file: reading runs from the path through the size and UTF-8
 * checks and the member readers to the migration of the older shortcut form, and writing renders
 * the settings and replaces the file. A reading error gives the defaults on load and moves the
 * file aside on the next write. save_settings and change_settings share the settings lock, the
 * write lock and the two ticket counters in AppState. The write lock may be held while the
 * settings lock is taken, but here the settings lock is released before the write lock is waited
 * for.
 */
#include "state/settings.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "keys/key_table.hpp"
#include "platform/replace_file.hpp"
#include "state/app_state.hpp"

#include <array>
#include <fstream>
#include <system_error>

namespace dictation {

namespace {

namespace json = base::json;

// Serves both directions, name to key and key to name. The names must match the list in
// read_modifier_key.
constexpr std::array<std::pair<ModifierKey, std::string_view>, 5> MODIFIER_KEYS{{
    {ModifierKey::Fn, "fn"},
    {ModifierKey::RightCtrl, "right_ctrl"},
    {ModifierKey::LeftCtrl, "left_ctrl"},
    {ModifierKey::RightAlt, "right_alt"},
    {ModifierKey::RightShift, "right_shift"},
}};

// The static local is built once, on first use, even when several threads log at the same time.
const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = base::log::logger("orvane_desktop_lib::dictation");
    return logger;
}

// Reads one member when it was given; a missing member keeps the value already in `out`.
template <class T, class F>
base::Result<void> member(const json::Fields& fields, std::string_view name, T& out, F&& read) {
    const json::Node* node = fields.get(name);
    if (node == nullptr) {
        return {};
    }
    // `out` is assigned only after `read` succeeded, so a bad value never half-fills it.
    auto value = read(*node);
    if (!value) {
        return tl::unexpected(value.error());
    }
    out = std::move(*value);
    return {};
}

base::Result<ModifierKey> read_modifier_key(const json::Node& node) {
    auto name =
        json::variant(node, "ModifierKey", {"fn", "right_ctrl", "left_ctrl", "right_alt", "right_shift"});
    if (!name) {
        return tl::unexpected(name.error());
    }
    for (const auto& [key, key_name] : MODIFIER_KEYS) {
        if (key_name == *name) {
            return key;
        }
    }
    // Reached only if the list above accepts a name that MODIFIER_KEYS lacks.
    return base::fail("unreachable modifier key");
}

base::Result<Hotkey> read_hotkey(const json::Node& node) {
    auto fields =
        json::Fields::read(node, "struct Hotkey", {"id", "modifiers", "double_tap_ms", "code", "key"});
    if (!fields) {
        return tl::unexpected(fields.error());
    }
    Hotkey hotkey;
    // Hotkey's own default id is "ControlRight". Left in place, it would make migrate_hotkey skip
    // an older entry that holds only `code` or `key`, and the user's shortcut would turn into
    // right Ctrl.
    hotkey.id.clear(); // a missing id reads as empty and is migrated
    base::Result<void> ok;
    // The chain stops at the first member that fails, and `ok` then holds that member's error.
    if (!(ok = member(*fields, "id", hotkey.id, json::string)) ||
        !(ok = member(*fields, "modifiers", hotkey.modifiers,
                      [](const json::Node& n) { return json::list(n, json::string); })) ||
        !(ok = member(*fields, "double_tap_ms", hotkey.double_tap_ms, json::u64)) ||
        !(ok = member(*fields, "code", hotkey.code,
                      [](const json::Node& n) { return json::optional(n, json::u32); })) ||
        !(ok = member(*fields, "key", hotkey.key,
                      [](const json::Node& n) { return json::optional(n, read_modifier_key); }))) {
        return tl::unexpected(ok.error());
    }
    return hotkey;
}

// Both members are required here, whereas a member missing from the hotkey or the settings keeps
// its default.
base::Result<Microphone> read_microphone(const json::Node& node) {
    auto fields =
        json::Fields::read(node, "struct Microphone", {"id", "name"}, json::Fields::ArrayForm::Exact);
    if (!fields) {
        return tl::unexpected(fields.error());
    }
    Microphone mic;
    for (auto [name, out] : {std::pair{"id", &mic.id}, std::pair{"name", &mic.name}}) {
        auto node_of = fields->require(name);
        if (!node_of) {
            return tl::unexpected(node_of.error());
        }
        auto text = json::string(**node_of);
        if (!text) {
            return tl::unexpected(text.error());
        }
        *out = std::move(*text);
    }
    return mic;
}

base::Result<Theme> read_theme(const json::Node& node) {
    auto name = json::variant(node, "Theme", {"dark", "light", "system"});
    if (!name) {
        return tl::unexpected(name.error());
    }
    // The dereference relies on theme_from_name knowing each name in the list above, so a new
    // theme must be added to both.
    return *theme_from_name(*name);
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace

// A value outside the table falls back to right Ctrl, as modifier_key_vk and migrate_hotkey do.
std::string_view modifier_key_name(ModifierKey key) {
    for (const auto& [k, name] : MODIFIER_KEYS) {
        if (k == key) {
            return name;
        }
    }
    return "right_ctrl";
}

// Gives the virtual-key code that migrate_hotkey looks up in the key table. Fn shares 163 with
// right Ctrl, so both older names migrate to the same key.
std::uint32_t modifier_key_vk(ModifierKey key) {
    switch (key) {
    case ModifierKey::Fn:
    case ModifierKey::RightCtrl:
        return 163;
    case ModifierKey::LeftCtrl:
        return 162;
    case ModifierKey::RightAlt:
        return 165;
    case ModifierKey::RightShift:
        return 161;
    }
    return 163;
}

// render_settings writes these names and read_theme reads them back through theme_from_name, so
// the two functions must stay exact inverses.
std::string_view theme_name(Theme theme) {
    switch (theme) {
    case Theme::Dark:
        return "dark";
    case Theme::Light:
        return "light";
    case Theme::System:
        return "system";
    }
    return "dark";
}

std::optional<Theme> theme_from_name(std::string_view name) {
    if (name == "dark") {
        return Theme::Dark;
    }
    if (name == "light") {
        return Theme::Light;
    }
    if (name == "system") {
        return Theme::System;
    }
    return std::nullopt;
}

// The first variable that is present decides. When the folder cannot be made under it, the later
// ones are not tried.
std::optional<std::filesystem::path> settings_path() {
    std::filesystem::path base;
    if (auto appdata = base::env("APPDATA")) {
        base = base::utf8_path(*appdata);
    } else if (auto config = base::env("XDG_CONFIG_HOME")) {
        base = base::utf8_path(*config);
    } else if (auto home = base::env("HOME")) {
        base = base::utf8_path(*home) / ".config";
    } else {
        return std::nullopt;
    }
    const std::filesystem::path folder = base / "Orvane Desktop";
    std::error_code ec;
    // create_directories returns false for a folder that already exists, so success is judged by
    // the error code and by what is there afterwards.
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) {
        return std::nullopt;
    }
    return folder / "settings.json";
}

base::Result<Settings> read_settings(std::string_view text) {
    auto root = json::parse(text);
    if (!root) {
        return tl::unexpected(root.error());
    }
    // A new setting belongs in this list, in the chain below and in render_settings, or it does
    // not survive a restart.
    auto fields = json::Fields::read(*root, "struct Settings",
                                     {"base_url", "note_template_id", "template_chosen", "language", "hotkey",
                                      "onboarding_complete", "account_email", "ai_cleanup", "sounds", "theme",
                                      "microphone", "save_dictations", "start_at_login", "dismissed_update"});
    if (!fields) {
        return tl::unexpected(fields.error());
    }
    // Starting from the defaults lets a file with fewer members still load. One member of the
    // wrong kind fails the whole read, though, and none of the others is kept.
    Settings s = Settings::defaults();
    const auto opt_string = [](const json::Node& n) { return json::optional(n, json::string); };
    base::Result<void> ok;
    if (!(ok = member(*fields, "base_url", s.base_url, json::string)) ||
        !(ok = member(*fields, "note_template_id", s.note_template_id,
                      [](const json::Node& n) { return json::optional(n, json::i64); })) ||
        !(ok = member(*fields, "template_chosen", s.template_chosen, json::boolean)) ||
        !(ok = member(*fields, "language", s.language, json::string)) ||
        !(ok = member(*fields, "hotkey", s.hotkey, read_hotkey)) ||
        !(ok = member(*fields, "onboarding_complete", s.onboarding_complete, json::boolean)) ||
        !(ok = member(*fields, "account_email", s.account_email, opt_string)) ||
        !(ok = member(*fields, "ai_cleanup", s.ai_cleanup, json::boolean)) ||
        !(ok = member(*fields, "sounds", s.sounds, json::boolean)) ||
        !(ok = member(*fields, "theme", s.theme, read_theme)) ||
        !(ok = member(*fields, "microphone", s.microphone,
                      [](const json::Node& n) { return json::optional(n, read_microphone); })) ||
        !(ok = member(*fields, "save_dictations", s.save_dictations, json::boolean)) ||
        !(ok = member(*fields, "start_at_login", s.start_at_login,
                      [](const json::Node& n) { return json::optional(n, json::boolean); })) ||
        !(ok = member(*fields, "dismissed_update", s.dismissed_update, opt_string))) {
        return tl::unexpected(ok.error());
    }
    return s;
}

// An id already present wins. Otherwise a non-zero `code` comes before `key`, and right Ctrl (163)
// stands in for neither: with only `key` = LeftCtrl, the code is 162 and the id is that row's code
// name. A code without a row in the table becomes "ControlRight".
void migrate_hotkey(Hotkey& hotkey) {
    if (hotkey.id.empty()) {
        std::uint32_t vk = 163;
        if (hotkey.code && *hotkey.code != 0) {
            vk = *hotkey.code;
        } else if (hotkey.key) {
            vk = modifier_key_vk(*hotkey.key);
        }
        const hotkey::KeyRow* row = hotkey::find_vk(vk);
        hotkey.id = row != nullptr ? std::string(row->code) : "ControlRight";
    }
    // Dropped even when the id was present, so a second call changes nothing.
    hotkey.code.reset();
    hotkey.key.reset();
}

namespace {

// The settings in the file: nothing when there is none, an error when it does not read as settings.
std::optional<base::Result<Settings>> read_settings_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Only a missing file counts as none, which includes a link that leads nowhere. Other failures
    // go on to the open below and end as an error.
    if (status.type() == std::filesystem::file_type::not_found) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return base::Result<Settings>(base::fail("the file could not be opened"));
    }
    // Read in pieces and stop once past the cap, so that a longer file is refused without reading it all.
    std::string text;
    std::array<char, 64 * 1024> piece;
    // The last read usually comes up short and sets the fail bit, so gcount decides whether bytes
    // are left to append. A file of 100 KiB gives pieces of 65536 and 36864 bytes, then an empty
    // read ends the loop.
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
        text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
        if (text.size() > json::MAX_TEXT_BYTES) {
            return base::Result<Settings>(
                base::failf("the file is larger than {} bytes", json::MAX_TEXT_BYTES));
        }
    }
    // The loop also ends on a device error; without this test a cut-off text would be parsed as if
    // it were whole.
    if (in.bad()) {
        return base::Result<Settings>(base::fail("the file could not be read"));
    }
    if (!base::is_valid_utf8(text)) {
        return base::Result<Settings>(base::fail("the file is not UTF-8"));
    }
    return read_settings(text);
}

// Where a symbolic link at `path` leads, through every link (at most 40); `path` when it is none. Saves
// write there, so that the link stays a link.
std::filesystem::path link_target(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        // Also false for a path that does not exist, so a dangling link gives its missing target,
        // where the save then creates the file.
        if (!std::filesystem::is_symlink(path, ec)) {
            break;
        }
        const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec) {
            break;
        }
        // A relative link counts from the folder that holds the link, not from the working
        // directory.
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

} // namespace

Settings load_settings() {
    Settings settings = Settings::defaults();
    if (auto path = settings_path()) {
        // The first test asks whether there was a file, the second whether it read as settings.
        if (auto read = read_settings_file(*path); read && *read) {
            settings = std::move(**read);
        }
    }
    migrate_hotkey(settings.hotkey);
    return settings;
}

// ordered_json keeps the order of insertion, so these assignments fix the order in the file. The
// hotkey's `code` and `key` are left out, since migration has already turned them into the id.
std::string render_settings(const Settings& s) {
    nlohmann::ordered_json hotkey;
    hotkey["id"] = s.hotkey.id;
    hotkey["modifiers"] = s.hotkey.modifiers;
    hotkey["double_tap_ms"] = s.hotkey.double_tap_ms;

    nlohmann::ordered_json j;
    j["base_url"] = s.base_url;
    j["note_template_id"] =
        s.note_template_id ? nlohmann::ordered_json(*s.note_template_id) : nlohmann::ordered_json(nullptr);
    j["template_chosen"] = s.template_chosen;
    j["language"] = s.language;
    j["hotkey"] = std::move(hotkey);
    j["onboarding_complete"] = s.onboarding_complete;
    j["account_email"] = optional_json(s.account_email);
    j["ai_cleanup"] = s.ai_cleanup;
    j["sounds"] = s.sounds;
    j["theme"] = std::string(theme_name(s.theme));
    if (s.microphone) {
        nlohmann::ordered_json mic;
        mic["id"] = s.microphone->id;
        mic["name"] = s.microphone->name;
        j["microphone"] = std::move(mic);
    } else {
        j["microphone"] = nullptr;
    }
    j["save_dictations"] = s.save_dictations;
    j["start_at_login"] =
        s.start_at_login ? nlohmann::ordered_json(*s.start_at_login) : nlohmann::ordered_json(nullptr);
    j["dismissed_update"] = optional_json(s.dismissed_update);
    return base::json::dump_pretty(j);
}

base::Result<void> write_settings(const Settings& settings) {
    // Without a settings folder the write counts as done, so change_settings still applies its
    // change in memory.
    const auto path = settings_path();
    if (!path) {
        return {};
    }
    // Resolved first because a rename onto the link's own path would replace the link.
    const std::filesystem::path target = link_target(*path);
    std::error_code ec;
    const auto status = std::filesystem::status(target, ec);
    if (status.type() == std::filesystem::file_type::regular) {
        // A file the user made read-only stays as it is, as writing into it would.
        constexpr auto writable = std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                  std::filesystem::perms::others_write;
        // One write bit of the three is enough to go on. The test is needed because a POSIX rename
        // asks for write permission on the folder, not on the file it replaces.
        if ((status.permissions() & writable) == std::filesystem::perms::none) {
            const auto denied = std::make_error_code(std::errc::permission_denied);
            return base::failf("{} (os error {})", denied.message(), denied.value());
        }
        if (auto read = read_settings_file(target); read && !*read) {
            // Nothing of what it held would be left: keep it beside, replacing an older one.
            std::filesystem::path aside = target;
            // `+=` extends the file name itself, where `/` would name an entry below it.
            aside += ".unreadable";
            std::filesystem::rename(target, aside, ec);
            // Stops before the replacement, so a file that could not be set aside is not
            // overwritten.
            if (ec) {
                return base::failf("{} (os error {})", ec.message(), ec.value());
            }
            log()->warn("the settings file could not be read ({}); it is kept as {}", read->error().message(),
                        aside.string());
        }
    }
    if (auto replaced = platform::replace_file(target, render_settings(settings)); !replaced) {
        return base::fail(std::move(replaced.error().error));
    }
    return {};
}

base::Result<void> change_settings(AppState& state,
                                   const std::function<void(Settings&)>& change,
                                   const std::function<void(Settings&)>& applied) {
    // Held from the copy until the change stands in the settings, so no other save writes in
    // between.
    std::unique_lock write_lock(state.saves.write);
    Settings copy;
    std::uint64_t ticket = 0;
    state.settings.with([&](Settings& s) {
        copy = s;
        ticket = ++state.saves.taken;
    });
    // Runs on the private copy, outside the settings lock, so the disk write does not block
    // readers of the settings.
    change(copy);
    if (auto written = write_settings(copy); !written) {
        auto error = std::move(written.error()).context("could not save settings");
        log()->error("{:#}", error);
        // The settings are still untouched here. The unused ticket leaves a gap, which does no
        // harm because tickets are only compared.
        return base::fail(base::Error(error.chain()));
    }
    state.saves.written = ticket;
    bool changed_meanwhile = false;
    state.settings.with([&](Settings& s) {
        // Applied to the live settings instead of storing `copy`, which would undo what others
        // changed during the write.
        change(s);
        if (applied) {
            applied(s);
        }
        // A save whose copy was taken before this change would leave it off the disk.
        changed_meanwhile = state.saves.taken != ticket;
    });
    // save_settings locks the same mutex, which is not recursive, so it must be free before the
    // call below.
    write_lock.unlock();
    // Say this change drew ticket 7 and another save drew 8 during the write, with a copy that
    // lacks the change. The save here draws 9 or later with both changes; if it writes first,
    // ticket 8 is dropped as older, and if it writes second, it replaces that copy.
    if (changed_meanwhile) {
        save_settings(state);
    }
    return {};
}

void save_settings(AppState& state) {
    Settings copy;
    std::uint64_t ticket = 0;
    // Copy and ticket are taken under one lock, so a higher ticket always means a newer copy.
    state.settings.with([&](Settings& s) {
        copy = s;
        ticket = ++state.saves.taken;
    });
    std::lock_guard write_lock(state.saves.write);
    if (ticket <= state.saves.written) {
        return; // a newer copy, which holds this change too, is already on disk
    }
    // On failure `written` stays as it was, so a save still waiting with an older ticket can go
    // ahead.
    if (auto written = write_settings(copy); !written) {
        log()->error("could not save settings: {:#}", written.error());
        return;
    }
    state.saves.written = ticket;
}

} // namespace dictation
