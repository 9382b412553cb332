#pragma once

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "platform/credential_store.hpp"
#include "secrets/session.hpp"
#include "shell/app.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

// The session kept in the OS credential store: one entry, service "ai.orvane.desktop", account
// "session", whose secret is the session's JSON text.
namespace secrets {

inline constexpr std::string_view SERVICE = "ai.orvane.desktop";
inline constexpr std::string_view ACCOUNT = "session";

// Blocking operations: call them on the blocking pool only.

// The stored session; none when the store cannot be opened, holds no entry, or the text is unreadable.
// Logs nothing.
std::optional<Session> load_session(platform::CredentialStore& store);

// Writes the session's text, creating the entry when there is none.
[[nodiscard]] base::Result<void> store_session(platform::CredentialStore& store, const Session& session);

// Deletes the entry; every failure (a missing entry too) is dropped.
void delete_session(platform::CredentialStore& store);

// store_session, logging a failure as Error "could not save the session: {:#}".
void save_session_blocking(platform::CredentialStore& store, const Session& session);

// Asynchronous wrappers on the credential store of the application's services: each runs its work as
// one task on the blocking pool and waits for it. Writes and deletions take AppState.session_writes, so
// that a write a sign-out has made unwanted cannot land after the deletion. A task that ends abnormally
// never propagates.

// Writes the session and waits without a limit; a failure is logged and goes no further. When
// `still_wanted` is given it is asked under the write order just before the write, and false skips it.
base::Task<void> save_session(shell::App& app, Session session, std::function<bool()> still_wanted = {});

// Reads the stored session, waiting at most durations().session_read. When the limit passes first it
// logs Error "the OS credential store did not answer within {:?}" and yields none; the read runs on
// on its own thread and its answer is dropped.
base::Task<std::optional<Session>> read_session(shell::App& app);

// Deletes the entry and waits without a limit.
base::Task<void> erase_session(shell::App& app);

} // namespace secrets
