#pragma once

#include "platform/credential_store.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace test {

// An in-memory credential store with scripted failures and a gate that holds reads back, for the code
// that keeps the session. Thread-safe.
class FakeCredentialStore final : public platform::CredentialStore {
  public:
    base::Result<std::unique_ptr<platform::CredentialEntry>> entry(std::string_view service,
                                                                   std::string_view account) override;

    // Scripting.
    void put(const std::string& service, const std::string& account, std::string secret);
    std::optional<std::string> stored(const std::string& service, const std::string& account) const;
    void fail_open(std::optional<std::string> message);   // entry() fails with it
    void fail_writes(std::optional<std::string> message); // set_secret() fails with it
    // Secrets longer than this fail to be written, as Credential Manager's blob limit makes them.
    void limit_secrets(std::optional<std::size_t> bytes);
    std::size_t entries() const; // entries held now
    // While held, every read waits until release_reads().
    void hold_reads();
    void release_reads();

    int reads_started() const; // reads that reached the store, held ones included
    int reads() const;         // reads that were answered
    int writes() const;
    int removes() const;

    struct State;

  private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct FakeCredentialStore::State {
    mutable std::mutex mutex;
    std::condition_variable released;
    std::map<std::pair<std::string, std::string>, std::string> secrets;
    std::optional<std::string> open_failure;
    std::optional<std::string> write_failure;
    std::optional<std::size_t> secret_limit;
    bool reads_held = false;
    int reads_started = 0;
    int reads = 0;
    int writes = 0;
    int removes = 0;
};

} // namespace test
