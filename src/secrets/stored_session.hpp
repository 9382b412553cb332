#pragma once

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "platform/credential_store.hpp"
#include "secrets/session.hpp"

#include <functional>
#include <memory>
#include <mutex>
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

// The stored session as the engine reaches it: the credential store of the desktop's services, the
// blocking pool its calls run on, and the order of its writes. The wiring makes one for the program and
// hands it down; it must outlive every task that uses it.
class SessionStore {
  public:
    SessionStore(std::shared_ptr<platform::CredentialStore> store, base::asio::thread_pool& blocking)
        : store_(std::move(store)), blocking_(blocking) {}
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

  private:
    friend base::Task<void> save_session(SessionStore&, Session, std::function<bool()>);
    friend base::Task<std::optional<Session>> read_session(SessionStore&);
    friend base::Task<void> erase_session(SessionStore&, std::function<bool()>);

    std::shared_ptr<platform::CredentialStore> store_;
    base::asio::thread_pool& blocking_;
    // Held across each write and deletion (on the blocking pool), so that a write that a sign-out made
    // unwanted cannot land after the deletion.
    std::mutex writes_;
};

// Asynchronous wrappers: each runs its work as one task on the store's blocking pool and waits for it.
// Writes and deletions keep the store's write order. A task that ends abnormally never propagates.

// Writes the session and waits without a limit; a failure is logged and goes no further. When
// `still_wanted` is given it is asked under the write order just before the write, and false skips it.
base::Task<void> save_session(SessionStore& store, Session session, std::function<bool()> still_wanted = {});

// Reads the stored session, waiting at most durations().session_read. When the limit passes first it
// logs Error "the OS credential store did not answer within {:?}" and yields none; the read runs on
// on its own thread and its answer is dropped.
base::Task<std::optional<Session>> read_session(SessionStore& store);

// Deletes the entry and waits without a limit. When `still_wanted` is given it is asked under the write
// order just before the deletion, and false skips it.
base::Task<void> erase_session(SessionStore& store, std::function<bool()> still_wanted = {});

} // namespace secrets
