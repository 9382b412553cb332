/*
 * Keeps secrets in the desktop's Secret Service through libsecret, each under a pair of service
 * and account strings. The store first checks that the Secret Service can be reached, then hands
 * out an entry that holds just the two strings. Reading, writing and deleting through that entry
 * are separate blocking libsecret calls that pass both strings as attributes, and failures come
 * back as error results.
 */
#include "platform/credential_store.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>

#include <libsecret/secret.h>

namespace platform {

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so this one and the two below need no
// null check.
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

// Items are found by these two attributes, so the schema name does not have to match on lookup.
const SecretSchema* schema() {
    static const SecretSchema value = {
        "ai.orvane.desktop.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &value;
}

// Takes over `raw`, which may be null, and frees it on return. The fallback serves when there is
// no error or its message is empty.
base::Error error_of(GError* raw, std::string_view fallback) {
    ErrorPtr error(raw);
    if (error && error->message != nullptr && *error->message != '\0') {
        return base::Error(error->message);
    }
    return base::Error(std::string(fallback));
}

class SecretEntry final : public CredentialEntry {
  public:
    SecretEntry(std::string service, std::string account)
        : service_(std::move(service)), account_(std::move(account)) {}

    base::Result<std::string> secret() override {
        GError* raw = nullptr;
        ValuePtr value(secret_password_lookup_binary_sync(
            schema(), nullptr, &raw, "service", service_.c_str(), "account", account_.c_str(), nullptr));
        // A lookup that matches nothing returns null and sets no error, so the error is checked
        // first to tell a failed call from a missing item.
        if (raw != nullptr) {
            return tl::unexpected(error_of(raw, "the Secret Service could not be read"));
        }
        if (!value) {
            return base::fail("no matching entry found in secure storage");
        }
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        // Built with the length, so NUL bytes inside the secret survive, and copied before `value`
        // releases the buffer.
        return std::string(data, length);
    }

    base::Result<void> set_secret(std::string_view secret) override {
        ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        // The label is for people browsing their keyring and is no lookup attribute: service
        // "mail" and account "ann" give "mail (ann)".
        const std::string label = fmt::format("{} ({})", service_, account_);
        GError* raw = nullptr;
        const gboolean stored = secret_password_store_binary_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw, "service",
            service_.c_str(), "account", account_.c_str(), nullptr);
        // A false result without an error also counts as a failure; `raw` is then null and the
        // fallback text is used.
        if (raw != nullptr || !stored) {
            return tl::unexpected(error_of(raw, "the Secret Service refused the item"));
        }
        return {};
    }

    base::Result<void> remove() override {
        GError* raw = nullptr;
        const gboolean removed = secret_password_clear_sync(
            schema(), nullptr, &raw, "service", service_.c_str(), "account", account_.c_str(), nullptr);
        if (raw != nullptr) {
            return tl::unexpected(error_of(raw, "the Secret Service could not delete the item"));
        }
        // No error, yet nothing was deleted: a second remove() in a row ends here.
        if (!removed) {
            return base::fail("no matching entry found in secure storage");
        }
        return {};
    }

  private:
    std::string service_;
    std::string account_;
};

class SecretServiceStore final : public CredentialStore {
  public:
    base::Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service,
                                                         std::string_view account) override {
        // Connecting first tells a missing session bus or keyring daemon apart from a missing item.
        GError* raw = nullptr;
        ServicePtr connection(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
        if (raw != nullptr || !connection) {
            return tl::unexpected(error_of(raw, "the Secret Service is not available"));
        }
        // No item is looked up here, so a pair without one still gets an entry, whose set_secret()
        // can create it.
        return std::unique_ptr<CredentialEntry>(
            std::make_unique<SecretEntry>(std::string(service), std::string(account)));
    }
};

} // namespace

std::shared_ptr<CredentialStore> make_credential_store() { return std::make_shared<SecretServiceStore>(); }

} // namespace platform
