// The Windows installer and a real update under Wine, as a user has them: the installer of a build that
// calls itself 0.1.17 installs for this user alone, with its Start-menu entry and its entry under installed
// programs, and uninstalls cleanly, login item included, the settings kept; the installed program,
// started, finds the next version on the release host, downloads and checks it, hands it to msiexec in
// passive mode and ends, and the next version starts in its place; a package signed with another key and
// a manifest of an older version install nothing, and the user is told. Every installer and manifest is a
// release that scripts/release made with the test's keys; the program is the build's own but for its web
// engine, the linked stand-in, through which the test makes the calls of the main page.
#include "platform/windows/utf16.hpp"
#include "release/release_host.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/page_link_win.hpp"
#include "support/started_process_win.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include <shlobj.h>
#include <tlhelp32.h>

namespace {

using namespace std::chrono_literals;
using platform::windows::to_utf8;

constexpr auto INSTALL_LIMIT = 120s;

std::filesystem::path release_folder(const std::string& name) {
    return std::filesystem::path(ORVANE_TEST_RELEASES) / name;
}

std::filesystem::path installer_of(const std::string& release, const std::string& version) {
    return release_folder(release) / ("orvane-desktop-" + version + "-windows-x86_64.msi");
}

std::filesystem::path known_folder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

std::filesystem::path install_folder() { return known_folder(CSIDL_LOCAL_APPDATA) / L"Programs" / L"Orvane"; }
std::filesystem::path installed_program() { return install_folder() / L"orvane-desktop.exe"; }
std::filesystem::path start_menu_entry() { return known_folder(CSIDL_PROGRAMS) / L"Orvane.lnk"; }
std::filesystem::path settings_file() {
    return known_folder(CSIDL_APPDATA) / L"Orvane Desktop" / L"settings.json";
}
std::filesystem::path log_file() {
    return known_folder(CSIDL_LOCAL_APPDATA) / L"ai.orvane.desktop" / L"logs" / L"orvane.log";
}

using Process = test::StartedProcess;

// The system's msiexec with these arguments, to its end: its status.
std::optional<DWORD> msiexec(const std::vector<std::wstring>& args) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    auto run = Process::start(std::wstring(system) + L"\\msiexec.exe", args);
    return run.started ? run.wait(INSTALL_LIMIT) : std::nullopt;
}

// The processes whose image is `image` (a full path, or a bare file name for any folder).
std::vector<DWORD> processes_of(const std::filesystem::path& image) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return found;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more != FALSE;
         more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr) {
            continue;
        }
        wchar_t path[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, path, &size) != FALSE) {
            const std::filesystem::path running(path);
            const bool same = image.has_parent_path()
                                  ? lstrcmpiW(running.c_str(), image.c_str()) == 0
                                  : lstrcmpiW(running.filename().c_str(), image.c_str()) == 0;
            if (same) {
                found.push_back(entry.th32ProcessID);
            }
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

void end_processes_of(const std::filesystem::path& image) {
    for (DWORD id : processes_of(image)) {
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
    }
}

// A file's ProductVersion, as its version resource holds it.
std::optional<std::string> product_version(const std::filesystem::path& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<unsigned char> data(size);
    if (GetFileVersionInfoW(file.c_str(), 0, size, data.data()) == FALSE) {
        return std::nullopt;
    }
    wchar_t* text = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\StringFileInfo\\040904b0\\ProductVersion",
                       reinterpret_cast<void**>(&text), &length) == FALSE ||
        length == 0) {
        return std::nullopt;
    }
    return to_utf8(std::wstring_view(text, length - 1));
}

std::optional<std::wstring> registry_text(HKEY root, const std::wstring& key, const std::wstring& name) {
    DWORD size = 0;
    if (RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(wcslen(value.c_str()));
    return value;
}

bool registry_value_exists(const std::wstring& key, const std::wstring& name) {
    return RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_ANY, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}

const std::wstring RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring APPROVED_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
const std::wstring UNINSTALL_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// An entry under installed programs, as the system's list of them shows it.
struct InstalledEntry {
    std::wstring product_code; // the entry's key
    std::string name;
    std::string version;
    std::string publisher;
};

// The entries named "Orvane", wherever the system keeps a user's installed programs.
std::vector<InstalledEntry> installed_entries() {
    std::vector<InstalledEntry> found;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY list = nullptr;
        if (RegOpenKeyExW(root, UNINSTALL_KEY.c_str(), 0, KEY_READ, &list) != ERROR_SUCCESS) {
            continue;
        }
        wchar_t name[256] = {};
        for (DWORD i = 0;; ++i) {
            DWORD length = 256;
            if (RegEnumKeyExW(list, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                break;
            }
            const std::wstring key = UNINSTALL_KEY + L"\\" + name;
            if (registry_text(root, key, L"DisplayName") == L"Orvane") {
                found.push_back({name, "Orvane",
                                 to_utf8(registry_text(root, key, L"DisplayVersion").value_or(L"")),
                                 to_utf8(registry_text(root, key, L"Publisher").value_or(L""))});
            }
        }
        RegCloseKey(list);
    }
    return found;
}

// Removes every installed Orvane, as its entry under installed programs does, once no installer runs.
void uninstall_all() {
    EXPECT_TRUE(test::eventually([] { return processes_of(L"msiexec.exe").empty(); }, INSTALL_LIMIT));
    end_processes_of(installed_program());
    for (const auto& entry : installed_entries()) {
        msiexec({L"/x", entry.product_code, L"/passive"});
    }
}

// The installed program, started by the test with its views linked to the test, and its first check a
// moment after set-up (which installs what it finds, as at an interactive launch).
struct InstalledProgram {
    std::unique_ptr<test::PageLink> link;
    Process process;
    int main_view = 0;

    static InstalledProgram start() {
        InstalledProgram program;
        auto link = test::PageLink::open();
        if (!link) {
            ADD_FAILURE() << link.error().message();
            return program;
        }
        program.link = std::move(*link);
        SetEnvironmentVariableW(L"ORVANE_PAGE_LINK", std::to_wstring(program.link->port()).c_str());
        SetEnvironmentVariableW(L"ORVANE_E2E_FIRST_UPDATE_CHECK_MS", L"500");
        program.process = Process::start(installed_program().wstring(), {});
        EXPECT_TRUE(program.process.started);
        const auto main = program.link->view_showing("orvane://localhost/index.html");
        EXPECT_TRUE(main) << test::read_file(log_file());
        program.main_view = main.value_or(0);
        return program;
    }

    std::string call_error(const std::string& command) {
        auto answer = link->call(main_view, command);
        return answer ? "answered " + answer->dump() : answer.error().message();
    }
};

// The setting as the settings file holds it, none when the file or the setting is missing.
std::optional<bool> start_at_login_setting() {
    const auto settings = nlohmann::json::parse(test::read_file(settings_file()), nullptr, false);
    if (!settings.is_object() || !settings.contains("start_at_login") ||
        !settings["start_at_login"].is_boolean()) {
        return std::nullopt;
    }
    return settings["start_at_login"].get<bool>();
}

// The names in a folder, in order.
std::vector<std::wstring> names_in(const std::filesystem::path& folder) {
    std::vector<std::wstring> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        names.push_back(entry.path().filename().wstring());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool log_has(const std::string& text) { return test::read_file(log_file()).find(text) != std::string::npos; }

class WindowsUpdate : public testing::Test {
  protected:
    // A first launch of 0.1.17, freshly installed, on a release host at the address its build names.
    void SetUp() override {
        uninstall_all();
        std::filesystem::remove(settings_file());
        std::filesystem::remove(log_file());
        ASSERT_EQ(msiexec({L"/i", installer_of("windows-release-0.1.17", "0.1.17").wstring(), L"/passive"}),
                  0u);
    }

    void TearDown() override {
        uninstall_all();
        SetEnvironmentVariableW(L"ORVANE_PAGE_LINK", nullptr);
        SetEnvironmentVariableW(L"ORVANE_E2E_FIRST_UPDATE_CHECK_MS", nullptr);
    }

    void serve(const std::string& release) { host_.serve(fake::MadeRelease::read(release_folder(release))); }

    fake::ReleaseHost host_{ORVANE_RELEASE_PORT, ORVANE_RELEASE_ADDRESS};
};

TEST_F(WindowsUpdate, TheInstallerIsTheUsersAloneAndItsRemovalTakesTheLoginItemAndKeepsTheSettings) {
    EXPECT_TRUE(std::filesystem::exists(install_folder() / L"WebView2Loader.dll"));
    EXPECT_EQ(product_version(installed_program()), "0.1.17");
    EXPECT_TRUE(std::filesystem::exists(start_menu_entry()));
    const auto entries = installed_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].version, "0.1.17");
    EXPECT_EQ(entries[0].publisher, "Orvane");

    // Its first launch registers it to start at login, and keeps that in its settings.
    serve("windows-release-0.1.16");
    {
        auto program = InstalledProgram::start();
        ASSERT_TRUE(test::eventually([] { return registry_value_exists(RUN_KEY, L"Orvane"); }));
        EXPECT_EQ(registry_text(HKEY_CURRENT_USER, RUN_KEY, L"Orvane"),
                  L"\"" + installed_program().wstring() + L"\" --background");
        EXPECT_TRUE(test::eventually([] { return registry_value_exists(APPROVED_KEY, L"Orvane"); }));
        ASSERT_TRUE(test::eventually([] { return start_at_login_setting() == true; }))
            << test::read_file(settings_file());
    }
    end_processes_of(installed_program());

    ASSERT_EQ(msiexec({L"/x", entries[0].product_code, L"/passive"}), 0u);
    EXPECT_FALSE(std::filesystem::exists(install_folder()));
    EXPECT_FALSE(std::filesystem::exists(start_menu_entry()));
    EXPECT_TRUE(installed_entries().empty());
    EXPECT_FALSE(registry_value_exists(RUN_KEY, L"Orvane"));
    EXPECT_FALSE(registry_value_exists(APPROVED_KEY, L"Orvane"));
    EXPECT_EQ(start_at_login_setting(), true) << "the user's settings stay";
    EXPECT_TRUE(log_has("Orvane 0.1.17 starting")) << "and so does the log";
}

TEST_F(WindowsUpdate, TheInstalledProgramUpdatesItselfToTheNextVersion) {
    serve("windows-release-0.1.18");
    auto program = InstalledProgram::start();
    // The install on launch: the package downloaded and checked, msiexec started, the program ended.
    const auto ended = program.process.wait(INSTALL_LIMIT);
    ASSERT_EQ(ended, 0u) << test::read_file(log_file());
    program.process.started = false;
    EXPECT_TRUE(log_has("update downloaded, installing")) << test::read_file(log_file());

    // msiexec put the next version in its place and started it.
    EXPECT_TRUE(
        test::eventually([] { return product_version(installed_program()) == "0.1.18"; }, INSTALL_LIMIT))
        << product_version(installed_program()).value_or("no version");
    EXPECT_TRUE(test::eventually([] { return log_has("Orvane 0.1.18 starting"); }, INSTALL_LIMIT))
        << test::read_file(log_file());
    EXPECT_TRUE(test::eventually([] { return !processes_of(installed_program()).empty(); }))
        << "the next version runs";
    // It removed the files the last one set aside for the installer.
    const std::vector<std::wstring> installed_files{L"WebView2Loader.dll", L"orvane-desktop.exe"};
    EXPECT_TRUE(test::eventually([&] { return names_in(install_folder()) == installed_files; }))
        << names_in(install_folder()).size() << " files in the program's folder";
    const auto entries = installed_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].version, "0.1.18");
    EXPECT_EQ(host_.server()
                  .requests_to("GET", "/Brindlecode/orvane-releases/releases/download/v0.1.18/"
                                      "orvane-desktop-0.1.18-windows-x86_64.msi")
                  .size(),
              1u);
}

TEST_F(WindowsUpdate, APackageSignedWithAnotherKeyIsRefusedAndTheUserToldWhy) {
    serve("windows-release-0.1.18-other-key");
    auto program = InstalledProgram::start();
    ASSERT_TRUE(test::eventually([] { return log_has("auto-update on launch failed: "); }, INSTALL_LIMIT))
        << test::read_file(log_file());
    const std::string refused = "The update could not be installed. the update was signed with another key (";
    EXPECT_TRUE(log_has("auto-update on launch failed: " + refused)) << test::read_file(log_file());
    // What the update view shows when the user tries again.
    EXPECT_EQ(program.call_error("install_update").rfind("install_update failed: \"" + refused, 0), 0u)
        << program.call_error("install_update");
    EXPECT_EQ(product_version(installed_program()), "0.1.17");
    EXPECT_TRUE(processes_of(L"msiexec.exe").empty());
    ASSERT_EQ(installed_entries().size(), 1u);
    EXPECT_EQ(installed_entries()[0].version, "0.1.17");
}

TEST_F(WindowsUpdate, AManifestOfAnOlderVersionOffersNothing) {
    serve("windows-release-0.1.16");
    auto program = InstalledProgram::start();
    ASSERT_TRUE(test::eventually([] { return log_has("tray update item: Check for updates\xe2\x80\xa6"); }))
        << test::read_file(log_file());
    auto status = program.link->call(program.main_view, "update_status");
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, (nlohmann::json{{"available", false},
                                       {"version", "0.1.17"},
                                       {"current_version", "0.1.17"},
                                       {"notes", nullptr},
                                       {"installing", false},
                                       {"error", nullptr}}));
    EXPECT_EQ(program.call_error("install_update"),
              "install_update failed: \"There is no update to install.\"");
    EXPECT_TRUE(host_.server()
                    .requests_to("GET", "/Brindlecode/orvane-releases/releases/download/v0.1.16/"
                                        "orvane-desktop-0.1.16-windows-x86_64.msi")
                    .empty());
    EXPECT_EQ(product_version(installed_program()), "0.1.17");
}

} // namespace
