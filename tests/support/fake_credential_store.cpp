/*
 * Keeps credentials in a map keyed by service and account, so that code written against the
 * platform's store runs without a real one. entry() hands out a small object holding the key and a
 * shared pointer to the same state the store uses, so scripted failures and the read gate also
 * reach entries that are already open. Reads, writes and removals go through that object and are
 * counted under the one mutex, while put() and stored() touch the map directly and leave the
 * counters alone.
 */
#include "support/fake_credential_store.hpp"

namespace test {

namespace {

class FakeEntry final : public platform::CredentialEntry {
  public:
    // The entry shares ownership of the state, so it stays usable after the store object that made
    // it is gone.
    FakeEntry(std::shared_ptr<FakeCredentialStore::State> state, std::pair<std::string, std::string> key)
        : state_(std::move(state)), key_(std::move(key)) {}

    base::Result<std::string> secret() override {
        std::unique_lock lock(state_->mutex);
        ++state_->reads_started;
        // Waiting gives up the mutex, so release_reads(), writes and further reads can go on
        // meanwhile. With no hold set, the predicate is true at once and nothing blocks.
        state_->released.wait(lock, [&] { return !state_->reads_held; });
        ++state_->reads;
        // The lookup comes after the gate, so a held read returns what is stored when it is
        // released, not when it began.
        auto it = state_->secrets.find(key_);
        if (it == state_->secrets.end()) {
            return base::fail("no matching entry found in secure storage");
        }
        return it->second;
    }

    base::Result<void> set_secret(std::string_view secret) override {
        std::lock_guard lock(state_->mutex);
        // Counted before the failure checks, so refused writes count too.
        ++state_->writes;
        if (state_->write_failure) {
            return base::fail(*state_->write_failure);
        }
        // The limit itself still fits: with a limit of 4, four bytes are stored and five are
        // refused. A refusal leaves the earlier secret in place.
        if (state_->secret_limit && secret.size() > *state_->secret_limit) {
            return base::fail("the secret is larger than the credential store keeps");
        }
        state_->secrets[key_] = std::string(secret);
        return {};
    }

    base::Result<void> remove() override {
        std::lock_guard lock(state_->mutex);
        ++state_->removes;
        if (state_->secrets.erase(key_) == 0) {
            return base::fail("no matching entry found in secure storage");
        }
        return {};
    }

  private:
    std::shared_ptr<FakeCredentialStore::State> state_;
    std::pair<std::string, std::string> key_;
};

} // namespace

base::Result<std::unique_ptr<platform::CredentialEntry>>
FakeCredentialStore::entry(std::string_view service, std::string_view account) {
    std::lock_guard lock(state_->mutex);
    // Checked only when an entry is opened; entries handed out earlier keep working.
    if (state_->open_failure) {
        return base::fail(*state_->open_failure);
    }
    return std::unique_ptr<platform::CredentialEntry>(
        std::make_unique<FakeEntry>(state_, std::pair{std::string(service), std::string(account)}));
}

void FakeCredentialStore::put(const std::string& service, const std::string& account, std::string secret) {
    std::lock_guard lock(state_->mutex);
    state_->secrets[{service, account}] = std::move(secret);
}

std::optional<std::string> FakeCredentialStore::stored(const std::string& service,
                                                       const std::string& account) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->secrets.find({service, account});
    if (it == state_->secrets.end()) {
        return std::nullopt;
    }
    return it->second;
}

void FakeCredentialStore::fail_open(std::optional<std::string> message) {
    std::lock_guard lock(state_->mutex);
    state_->open_failure = std::move(message);
}

void FakeCredentialStore::fail_writes(std::optional<std::string> message) {
    std::lock_guard lock(state_->mutex);
    state_->write_failure = std::move(message);
}

void FakeCredentialStore::limit_secrets(std::optional<std::size_t> bytes) {
    std::lock_guard lock(state_->mutex);
    state_->secret_limit = bytes;
}

std::size_t FakeCredentialStore::entries() const {
    std::lock_guard lock(state_->mutex);
    return state_->secrets.size();
}

void FakeCredentialStore::hold_reads() {
    std::lock_guard lock(state_->mutex);
    state_->reads_held = true;
}

void FakeCredentialStore::release_reads() {
    {
        std::lock_guard lock(state_->mutex);
        state_->reads_held = false;
    }
    // Several reads may be waiting on the gate, so all are woken.
    state_->released.notify_all();
}

int FakeCredentialStore::reads_started() const {
    std::lock_guard lock(state_->mutex);
    return state_->reads_started;
}

int FakeCredentialStore::reads() const {
    std::lock_guard lock(state_->mutex);
    return state_->reads;
}

int FakeCredentialStore::writes() const {
    std::lock_guard lock(state_->mutex);
    return state_->writes;
}

int FakeCredentialStore::removes() const {
    std::lock_guard lock(state_->mutex);
    return state_->removes;
}

} // namespace test
