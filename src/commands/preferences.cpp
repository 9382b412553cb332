/*
 * Reads preference changes out of JSON and sends preferences to the account. The readers check the
 * array length first, then the shape, then each member, and hand back the first error, so a caller
 * gets a whole patch or none. Pushes run as tasks on the App's run time: the two task functions
 * spawn push_preferences, which obtains a client and token, sends the request and only logs a
 * failure.
 */
#include "commands/preferences.hpp"

#include "account/access_token.hpp"
#include "api/bootstrap.hpp"
#include "base/log.hpp"
#include "shell/app.hpp"
#include "state/app_state.hpp"

namespace commands {

namespace {

namespace json = base::json;

// An array longer than its record is refused the way a JSON value reader refuses it.
base::Result<void> not_too_long(const json::Node& node, std::size_t members) {
    // Only arrays are measured; objects pass whatever their size. With eight members, an array of
    // nine is refused with "invalid length 9", while shorter ones are left to Fields::read.
    if (node.kind == json::Node::Kind::Array && node.items().size() > members) {
        return tl::unexpected(json::error_at(
            fmt::format("invalid length {}, expected fewer elements in array", node.items().size()),
            node.end));
    }
    return {};
}

// null or absent: nothing; otherwise through `read`.
template <class T, class F>
base::Result<void> member(const json::Fields& fields, std::string_view name, std::optional<T>& out, F read) {
    // An absent field leaves `out` as the caller made it, which for a new patch means empty, that
    // is, no change asked for.
    const json::Node* node = fields.get(name);
    if (node == nullptr) {
        return {};
    }
    auto value = json::optional(*node, read);
    if (!value) {
        return tl::unexpected(value.error());
    }
    out = std::move(*value);
    return {};
}

base::Result<dictation::Theme> read_theme(const json::Node& node) {
    // Other kinds are refused here, so that the error names both forms a variant may take.
    if (node.kind != json::Node::Kind::String && node.kind != json::Node::Kind::Object) {
        return tl::unexpected(json::invalid_type(node, "string or map"));
    }
    auto name = json::variant(node, "Theme", {"dark", "light", "system"});
    if (!name) {
        return tl::unexpected(name.error());
    }
    // The dereference relies on theme_from_name knowing each of the three names listed above; a
    // name added there must be known to it as well.
    return *dictation::theme_from_name(*name);
}

base::Result<std::vector<std::string>> read_strings(const json::Node& node) {
    return json::list(node, json::string);
}

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = base::log::logger("orvane_desktop_lib::commands");
    return logger;
}

} // namespace

base::Result<ShortcutPatch> read_shortcut_patch(const json::Node& node) {
    if (auto ok = not_too_long(node, 2); !ok) {
        return tl::unexpected(ok.error());
    }
    auto fields = json::Fields::read(node, "struct ShortcutPatch", {"key", "modifiers"});
    if (!fields) {
        return tl::unexpected(fields.error());
    }
    // The key is the one required member: a shortcut without it is an error, whereas missing
    // modifiers are accepted.
    auto key_node = fields->require("key");
    if (!key_node) {
        return tl::unexpected(key_node.error());
    }
    ShortcutPatch patch;
    auto key = json::string(**key_node);
    if (!key) {
        return tl::unexpected(key.error());
    }
    patch.key = std::move(*key);
    std::optional<std::vector<std::string>> modifiers;
    if (auto ok = member(*fields, "modifiers", modifiers, read_strings); !ok) {
        return tl::unexpected(ok.error());
    }
    // Absent and null modifiers both end up as an empty list, so a patch cannot tell them from an
    // explicit empty one.
    patch.modifiers = modifiers.value_or(std::vector<std::string>{});
    return patch;
}

base::Result<PreferencesPatch> read_preferences_patch(const json::Node& node) {
    // The count must match the number of names given to Fields::read below; a new preference
    // changes both, as well as the chain of reads.
    if (auto ok = not_too_long(node, 8); !ok) {
        return tl::unexpected(ok.error());
    }
    auto fields = json::Fields::read(node, "struct PreferencesPatch",
                                     {"ai_cleanup", "sounds", "theme", "save_dictations", "start_at_login",
                                      "hotkey", "double_tap_ms", "base_url"},
                                     json::Fields::ArrayForm::Exact);
    if (!fields) {
        return tl::unexpected(fields.error());
    }
    PreferencesPatch patch;
    base::Result<void> ok;
    // Each step assigns `ok` and tests it, so the chain stops at the first bad member and `ok`
    // holds that member's error. With a bad "theme" and a bad "hotkey", the theme is the one
    // reported.
    if (!(ok = member(*fields, "ai_cleanup", patch.ai_cleanup, json::boolean)) ||
        !(ok = member(*fields, "sounds", patch.sounds, json::boolean)) ||
        !(ok = member(*fields, "theme", patch.theme, read_theme)) ||
        !(ok = member(*fields, "save_dictations", patch.save_dictations, json::boolean)) ||
        !(ok = member(*fields, "start_at_login", patch.start_at_login, json::boolean)) ||
        !(ok = member(*fields, "hotkey", patch.hotkey, read_shortcut_patch)) ||
        !(ok = member(*fields, "double_tap_ms", patch.double_tap_ms, json::u64)) ||
        !(ok = member(*fields, "base_url", patch.base_url, json::string))) {
        return tl::unexpected(ok.error());
    }
    return patch;
}

// The preferences are taken by value because the coroutine outlives the call that spawned it; the
// engine is held by reference and must outlive the task.
base::Task<void> push_preferences(dictation::Engine& engine, api::DesktopPreferences preferences) {
    auto service = co_await dictation::account_client(engine);
    if (!service) {
        co_return;
    }
    auto pushed =
        co_await api::patch_preferences(service->client, std::move(service->token), std::move(preferences));
    if (!pushed) {
        log()->warn("could not put the preference on the account: {:#}", pushed.error());
    }
}

void push_hotkey_task(dictation::Engine& engine, std::string key, std::vector<std::string> modifiers) {
    // Only the two shortcut members are set; the others keep their defaults.
    api::DesktopPreferences preferences;
    preferences.hotkey_key = std::move(key);
    preferences.hotkey_modifiers = std::move(modifiers);
    push_preferences_task(engine, std::move(preferences));
}

void push_preferences_task(dictation::Engine& engine, api::DesktopPreferences preferences) {
    engine.app.runtime().spawn(push_preferences(engine, std::move(preferences)), "the preference push");
}

} // namespace commands
