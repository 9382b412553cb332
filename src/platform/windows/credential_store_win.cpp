/*
 * Keeps secrets as generic credentials in the Windows Credential Manager. The store turns a
 * service and an account into UTF-16 names, refusing those that do not convert or are too long,
 * and returns an entry that owns both strings. The entry goes to the system on each call and
 * caches no secret between calls. When a credential call fails, system_error turns GetLastError
 * into the text the caller gets.
 */
#include "platform/credential_store.hpp"
#include "platform/long_secrets.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <wincred.h>

namespace platform {

namespace {

// CredReadW allocates the credential and its blob together, so one CredFree releases both and no
// pointer into them may outlive it.
struct CredFreeDeleter {
    void operator()(PCREDENTIALW credential) const { CredFree(credential); }
};
using CredentialPtr = std::unique_ptr<CREDENTIALW, CredFreeDeleter>;

// FORMAT_MESSAGE_ALLOCATE_BUFFER allocates with LocalAlloc, so its text must go back through
// LocalFree.
struct LocalFreeDeleter {
    void operator()(wchar_t* text) const { LocalFree(text); }
};

base::Result<std::wstring> wide(std::string_view text) {
    // MultiByteToWideChar fails on a zero length, which would report an empty name as invalid
    // UTF-8.
    if (text.empty()) {
        return std::wstring();
    }
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) {
        return base::fail("the credential name is not valid UTF-8");
    }
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(),
                        length);
    return out;
}

std::string narrow(const wchar_t* text) {
    // The length -1 makes the count include the terminator: "abc" gives 4 and a string of 3, an
    // empty text gives 1 and a failure 0.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return {};
    }
    std::string out(static_cast<std::size_t>(length - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    return out;
}

// The system's text for an error code, without its trailing line break.
base::Error system_error(DWORD code) {
    // A missing entry gets a fixed text, the same whatever language Windows uses for its messages.
    if (code == ERROR_NOT_FOUND) {
        return base::Error("no matching entry found in secure storage");
    }
    wchar_t* raw = nullptr;
    // With ALLOCATE_BUFFER the function writes a pointer to its own buffer into `raw`, hence the
    // cast. IGNORE_INSERTS leaves placeholders such as %1 alone, since no arguments are passed for
    // them.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    std::unique_ptr<wchar_t, LocalFreeDeleter> buffer(raw);
    std::string message = length > 0 && buffer ? narrow(buffer.get()) : std::string();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    if (message.empty()) {
        message = fmt::format("Windows error {}", code);
    }
    return base::Error(std::move(message));
}

// A generic credential whose target name is "<account>.<service>" and whose blob holds the secret's
// bytes as they are.
class CredentialManagerEntry final : public CredentialEntry {
  public:
    CredentialManagerEntry(std::wstring target, std::wstring user)
        : target_(std::move(target)), user_(std::move(user)) {}

    base::Result<std::string> secret() override {
        PCREDENTIALW raw = nullptr;
        if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
            return tl::unexpected(system_error(GetLastError()));
        }
        CredentialPtr credential(raw);
        const auto* bytes = reinterpret_cast<const char*>(credential->CredentialBlob);
        // The blob has no terminator, so its size sets the end and zero bytes inside the secret
        // survive.
        return std::string(bytes, bytes + credential->CredentialBlobSize);
    }

    base::Result<void> set_secret(std::string_view secret) override {
        // Checked in bytes before anything is written, so a secret that is too long leaves the
        // stored one as it was.
        if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
            return base::failf("the secret is longer than the {} bytes the credential store keeps",
                               CRED_MAX_CREDENTIAL_BLOB_SIZE);
        }
        // The structure takes non-const pointers, so the secret is copied; the copy and both names
        // must live until CredWriteW returns.
        std::vector<BYTE> blob(secret.begin(), secret.end());
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = target_.data();
        credential.UserName = user_.data();
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        // An existing credential with the same target and type is overwritten.
        if (!CredWriteW(&credential, 0)) {
            return tl::unexpected(system_error(GetLastError()));
        }
        return {};
    }

    base::Result<void> remove() override {
        // Removing an entry that does not exist is an error, not a success.
        if (!CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0)) {
            return tl::unexpected(system_error(GetLastError()));
        }
        return {};
    }

  private:
    std::wstring target_;
    std::wstring user_;
};

class CredentialManagerStore final : public CredentialStore {
  public:
    base::Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service,
                                                         std::string_view account) override {
        // The account comes first: service "mail" and account "anna" give "anna.mail".
        auto target = wide(fmt::format("{}.{}", account, service));
        if (!target) {
            return tl::unexpected(target.error());
        }
        // The limit counts UTF-16 units, so it is checked after the conversion.
        if (target->size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH) {
            return base::fail("the credential name is too long for the credential store");
        }
        auto user = wide(account);
        if (!user) {
            return tl::unexpected(user.error());
        }
        return std::unique_ptr<CredentialEntry>(
            std::make_unique<CredentialManagerEntry>(std::move(*target), std::move(*user)));
    }
};

} // namespace

// A session with long tokens is larger than one credential's blob: it is kept in several.
std::shared_ptr<CredentialStore> make_credential_store() {
    // The wrapper gets the same limit that set_secret enforces; the two must stay equal.
    return keep_long_secrets(std::make_shared<CredentialManagerStore>(), CRED_MAX_CREDENTIAL_BLOB_SIZE);
}

} // namespace platform
