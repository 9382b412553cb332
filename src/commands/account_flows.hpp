#pragma once

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "hotkey/shortcut.hpp"
#include "keys/key_table.hpp"
#include "secrets/session.hpp"
#include "state/engine.hpp"
#include "state/settings.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace dictation {
struct AppState;
}

// The account commands of the main page: signing in by password or by an e-mailed code, and signing
// out. Each body runs as a task on the async run time; a failure rejects the command with the error's
// outermost message.
namespace commands {

// How long the key must be held to start a held dictation, as the pages are told.
inline constexpr std::uint64_t HOLD_MS = 350;

// What the main page knows of the account and the preferences. Never carries a token.
struct AccountView {
    bool signed_in = false;
    std::optional<std::string> email; // the settings' account e-mail
    std::optional<std::string> full_name;
    std::string base_url;
    bool onboarding_complete = false;
    bool ai_cleanup = true;
    bool sounds = true;
    dictation::Theme theme = dictation::Theme::Dark;
    bool save_dictations = true;
    bool start_at_login = false;
    hotkey::HotkeyView hotkey;
    std::uint64_t double_tap_ms = 0;
    std::uint64_t hold_ms = HOLD_MS;

    // The keys in the order the page reads them, absent values as null.
    nlohmann::ordered_json to_json() const;
    bool operator==(const AccountView&) const = default;
};

// Builds the view from a copy of the settings and the cached session's name. Cannot fail.
AccountView account(dictation::AppState& state);

// The local sign-out: takes the cached session out, drops the cached bootstrap record and recogniser
// token, clears the account e-mail and saves the settings, one lock at a time. Returns the session it
// took. Touches neither the service nor the credential store.
std::optional<secrets::Session> forget_account(dictation::Engine& engine);

// Completes a sign-in: stores and caches the session, records the account e-mail (saved), drops what
// was cached for the previous account, then fetches and applies the account's bootstrap record (a
// failure there is dropped). A completion that a sign-out or another sign-in overtook keeps nothing
// and answers the account as it then stands.
base::Task<base::Result<AccountView>> finish_sign_in(dictation::Engine& engine, secrets::Session session);

// "sign_in": email and password exactly as typed.
base::Task<base::Result<AccountView>>
sign_in(dictation::Engine& engine, std::string email, std::string password);

// "request_code": asks the service to e-mail a code; answers null.
base::Task<base::Result<void>> request_code(dictation::Engine& engine, std::string email);

// "verify_code": signs in with the e-mailed code (sent as "otp").
base::Task<base::Result<AccountView>>
verify_code(dictation::Engine& engine, std::string email, std::string code);

// "sign_out": forgets the account locally, clears the web-application window's site (the record's
// `clear_site`, on the caller's worker), signs out at the service and deletes the stored entry. Never
// fails.
base::Task<base::Result<AccountView>> sign_out(dictation::Engine& engine);

// The server-side sign-out of a taken session, then the deletion of the stored entry. Without a session
// (none was read this launch) the stored one is read first, bounded by durations().session_read, so that
// its refresh token is revoked too and not left valid behind the deleted entry; a sign-in during that
// read stops it, and the new account's session is neither revoked nor deleted. Every failure is dropped.
base::Task<void> log_out(dictation::Engine& engine, std::optional<secrets::Session> session);

} // namespace commands
