#pragma once

#include "base/error.hpp"
#include "base/json.hpp"
#include "state/settings.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The records of the service's replies. Readers follow one set of rules: keys match exactly, unknown
// keys are skipped, a repeated key fails, a member of the wrong type fails even where it is optional,
// and a failure anywhere fails the whole record with the JSON reader's message.
namespace api {

// The recogniser settings inside the bootstrap record. Every member defaults to empty.
struct Stt {
    std::string websocket_url; // empty: the service advertises no recogniser socket
    std::string environment;
    std::string service;
    std::string stt_context;
    std::vector<std::string> terms;
    std::string department;
    std::string topic;

    bool operator==(const Stt&) const = default;
};

// The preferences the account keeps for the desktop program; every member is optional.
struct DesktopPreferences {
    std::optional<bool> ai_cleanup;
    std::optional<bool> sounds;
    std::optional<bool> save_dictations;
    std::optional<dictation::Theme> theme;
    std::optional<std::string> hotkey_key;
    std::optional<std::vector<std::string>> hotkey_modifiers;
    std::optional<std::uint64_t> double_tap_ms;

    // True when at least one member is set.
    bool any() const;
    // The set members only, never null, in ascending key order; an empty object when none is set.
    nlohmann::json to_json() const;

    bool operator==(const DesktopPreferences&) const = default;
};

struct Template {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> folder_id; // unset: at the top level

    // {"id", "name", "folder_id"} with folder_id null when unset.
    nlohmann::ordered_json to_json() const;
    bool operator==(const Template&) const = default;
};

struct TemplateFolder {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> parent_id;

    // {"id", "name", "parent_id"} with parent_id null when unset.
    nlohmann::ordered_json to_json() const;
    bool operator==(const TemplateFolder&) const = default;
};

// The account's dictation configuration. Only default_language is required.
struct Bootstrap {
    std::string default_language;
    std::optional<std::int64_t> default_note_template_id;
    std::vector<Template> note_templates;
    std::vector<TemplateFolder> note_template_folders;
    Stt stt;
    DesktopPreferences desktop_preferences;

    bool operator==(const Bootstrap&) const = default;
};

struct TokenUser {
    std::optional<std::string> email;
    std::optional<std::string> full_name;

    bool operator==(const TokenUser&) const = default;
};

// The reply of the sign-in, code-verification and refresh endpoints.
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;
    std::optional<TokenUser> user;

    bool operator==(const TokenResponse&) const = default;
};

// The reply of the web-application sign-in: the one-time address that signs the window in to the site.
struct WebSession {
    std::string url;

    bool operator==(const WebSession&) const = default;
};

[[nodiscard]] base::Result<Stt> read_stt(const base::json::Node& node);
[[nodiscard]] base::Result<DesktopPreferences> read_desktop_preferences(const base::json::Node& node);
[[nodiscard]] base::Result<Template> read_template(const base::json::Node& node);
[[nodiscard]] base::Result<TemplateFolder> read_template_folder(const base::json::Node& node);
[[nodiscard]] base::Result<Bootstrap> read_bootstrap(const base::json::Node& node);
[[nodiscard]] base::Result<TokenUser> read_token_user(const base::json::Node& node);
[[nodiscard]] base::Result<TokenResponse> read_token_response(const base::json::Node& node);
[[nodiscard]] base::Result<WebSession> read_web_session(const base::json::Node& node);

// Parses one JSON text and reads it with `read`.
template <class F>
auto read_text(std::string_view text, F&& read) -> decltype(read(std::declval<const base::json::Node&>())) {
    auto root = base::json::parse(text);
    if (!root) {
        return tl::unexpected(root.error());
    }
    return read(*root);
}

} // namespace api
