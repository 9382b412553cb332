// The login item as a value under the user's Run key, with the StartupApproved record that Windows'
// start-up list keeps for it (the user switches the item off there).
#include "platform/login_item.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/utf16.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <windows.h>

namespace platform {

namespace {

using windows::quote_argument;
using windows::to_utf16;

constexpr const wchar_t* RUN_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* APPROVED_KEY =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The record Windows writes for an approved item: 2 in the first byte, then zeros (a switched-off
// item has an odd first byte followed by the time it was switched off).
constexpr std::array<BYTE, 12> APPROVED{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

std::string win_error(LSTATUS status) { return std::system_category().message(static_cast<int>(status)); }

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

base::Result<Key> create_key(const wchar_t* path) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return base::failf("could not open the registry key: {}", win_error(status));
    }
    return Key(key);
}

class RegistryLoginItem final : public LoginItem {
  public:
    explicit RegistryLoginItem(LoginItemSpec plan) : name_(to_utf16(plan.name)) {
        // Windows paths cannot hold '"', so quoting the executable is enough to keep spaces in it.
        command_ = L"\"" + plan.executable.wstring() + L"\"";
        for (const auto& arg : plan.arguments) {
            command_ += L" " + quote_argument(to_utf16(arg));
        }
    }

    base::Result<void> enable() override {
        auto run = create_key(RUN_KEY);
        if (!run) {
            return tl::unexpected(run.error());
        }
        LSTATUS status = RegSetValueExW(run->get(), name_.c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(command_.c_str()),
                                        static_cast<DWORD>((command_.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) {
            return base::failf("could not write the Run value: {}", win_error(status));
        }
        auto approved = create_key(APPROVED_KEY);
        if (!approved) {
            return tl::unexpected(approved.error());
        }
        status = RegSetValueExW(approved->get(), name_.c_str(), 0, REG_BINARY, APPROVED.data(),
                                static_cast<DWORD>(APPROVED.size()));
        if (status != ERROR_SUCCESS) {
            return base::failf("could not approve the login item: {}", win_error(status));
        }
        return {};
    }

    base::Result<void> disable() override {
        LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, name_.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            return base::failf("could not delete the Run value: {}", win_error(status));
        }
        status = RegDeleteKeyValueW(HKEY_CURRENT_USER, APPROVED_KEY, name_.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            return base::failf("could not delete the approval record: {}", win_error(status));
        }
        return {};
    }

    base::Result<bool> is_enabled() override {
        // REG_EXPAND_SZ may only be asked for together with RRF_NOEXPAND: without it the call is an
        // invalid parameter, and the item would always read as off.
        LSTATUS status =
            RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, name_.c_str(),
                         RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr, nullptr);
        if (status == ERROR_FILE_NOT_FOUND) {
            return false;
        }
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
            return base::failf("could not read the Run value: {}", win_error(status));
        }
        std::array<BYTE, 64> record{};
        DWORD size = static_cast<DWORD>(record.size());
        status = RegGetValueW(HKEY_CURRENT_USER, APPROVED_KEY, name_.c_str(), RRF_RT_REG_BINARY, nullptr,
                              record.data(), &size);
        if (status == ERROR_FILE_NOT_FOUND) {
            return true; // never switched off in the start-up list
        }
        if (status != ERROR_SUCCESS) {
            return base::failf("could not read the approval record: {}", win_error(status));
        }
        return size == 0 || (record[0] & 1) == 0;
    }

  private:
    std::wstring name_;
    std::wstring command_;
};

} // namespace

base::Result<std::unique_ptr<LoginItem>> make_login_item(LoginItemSpec plan) {
    return std::unique_ptr<LoginItem>(std::make_unique<RegistryLoginItem>(std::move(plan)));
}

base::Result<std::filesystem::path> current_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return base::failf("could not name the program's file: {}",
                               win_error(static_cast<LSTATUS>(GetLastError())));
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace platform
