/*
 * Keeps one session as text in the OS credential store, in two layers. The blocking functions open
 * the entry afresh on each call, then read, write or remove it. The coroutines wrap them in
 * closures that run on the blocking pool. Saving and erasing lock the same mutex and ask
 * still_wanted while holding it, so no other save or erase can come between the question and the
 * change; reading takes no lock and has the time limit.
 */
#include "secrets/stored_session.hpp"

#include "base/durations.hpp"
#include "base/log.hpp"

#include <chrono>
#include <mutex>

namespace secrets {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
    // Initialised once, on first use, even when pool threads and coroutines log at the same
    // moment.
    static const auto logger = base::log::logger("orvane_desktop_lib::secrets");
    return logger;
}

// A duration as Rust's Debug prints it: "20s", "1.5s", "250ms".
std::string debug_duration(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms >= 1000) {
        std::string text = fmt::format("{}.{:03}", ms / 1000, ms % 1000);
        // 1500 ms gives "1.500", cut to "1.5"; 20000 ms gives "20.000", cut to "20." and then to
        // "20". The dot ends the loop, so zeros of the whole seconds stay.
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        }
        return text + "s";
    }
    return fmt::format("{}ms", ms);
}

base::Result<std::unique_ptr<platform::CredentialEntry>> open_entry(platform::CredentialStore& store) {
    return with_context(store.entry(SERVICE, ACCOUNT), "opening the OS credential store");
}

} // namespace

std::optional<Session> load_session(platform::CredentialStore& store) {
    auto entry = open_entry(store);
    if (!entry) {
        return std::nullopt;
    }
    auto text = (*entry)->secret();
    if (!text) {
        return std::nullopt;
    }
    auto session = parse_session(*text);
    if (!session) {
        return std::nullopt;
    }
    return std::move(*session);
}

base::Result<void> store_session(platform::CredentialStore& store, const Session& session) {
    auto entry = open_entry(store);
    if (!entry) {
        // Wrapped anew because the two Results hold different value types; the error already
        // carries open_entry's context.
        return tl::unexpected(entry.error());
    }
    return with_context((*entry)->set_secret(render_session(session)),
                        "writing the session to the OS credential store");
}

void delete_session(platform::CredentialStore& store) {
    auto entry = open_entry(store);
    if (entry) {
        (void)(*entry)->remove();
    }
}

void save_session_blocking(platform::CredentialStore& store, const Session& session) {
    if (auto stored = store_session(store, session); !stored) {
        log()->error("could not save the session: {:#}", stored.error());
    }
}

base::Task<void> save_session(SessionStore& sessions, Session session, std::function<bool()> still_wanted) {
    // WORKAROUND: the work is a named local, not a temporary inside the co_await: g++ 12 destroys such
    // temporaries twice (fixed in g++ 13).
    auto work = [store = sessions.store_, &order = sessions.writes_, session = std::move(session),
                 still_wanted = std::move(still_wanted)]() {
        try {
            std::lock_guard lock(order);
            // An empty function counts as wanted; calling it would throw.
            if (still_wanted && !still_wanted()) {
                return false;
            }
            save_session_blocking(*store, session);
            // True means only that the write was tried: save_session_blocking logs a failure and
            // returns normally. The co_await below drops the value.
            return true;
        } catch (...) {
            return false;
        }
    };
    co_await base::run_blocking(sessions.blocking_, std::move(work));
}

base::Task<std::optional<Session>> read_session(SessionStore& sessions) {
    const auto limit = base::durations().session_read;
    // The closure holds its own share of the credential store, because after a timeout it may
    // still be running when this coroutine has returned.
    auto work = [store = sessions.store_]() -> std::optional<Session> {
        try {
            return load_session(*store);
        } catch (...) {
            return std::nullopt;
        }
    };
    auto read = base::run_blocking(sessions.blocking_, std::move(work));
    auto answer = co_await base::with_timeout(std::move(read), limit);
    // Two optionals are nested: the outer is empty when the limit passed, the inner when
    // load_session gave no session. Only the first is logged.
    if (!answer) {
        log()->error("the OS credential store did not answer within {}", debug_duration(limit));
        co_return std::nullopt;
    }
    if (!*answer) {
        co_return std::nullopt;
    }
    co_return std::move(**answer);
}

base::Task<void> erase_session(SessionStore& sessions, std::function<bool()> still_wanted) {
    auto work = [store = sessions.store_, &order = sessions.writes_,
                 still_wanted = std::move(still_wanted)]() {
        try {
            std::lock_guard lock(order);
            if (still_wanted && !still_wanted()) {
                return true;
            }
            delete_session(*store);
        } catch (...) {
        }
        return true;
    };
    co_await base::run_blocking(sessions.blocking_, std::move(work));
}

} // namespace secrets
