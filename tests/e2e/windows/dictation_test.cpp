// A dictation through the Windows program under Wine, as a user makes it: the program signs in through
// the commands its main page calls; the user has text of their own on the clipboard, holds Right Ctrl
// over Notepad while the microphone hears speech, and lets go; the words land in Notepad and the
// clipboard holds the user's text again. Everything is the program's own code (the Win32 layer, the tray,
// the keyboard hook, the WASAPI microphone, the service client and the recogniser socket over TLS, the
// paste) but the web view, whose pages the test plays through the linked stand-in.
// Run under tests/env/with-pulseaudio --speech, on an Xvfb without a window manager, in a prefix of its own.
#include "platform/windows/utf16.hpp"
#include "recogniser/fake_recogniser.hpp"
#include "service/fake_service.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/page_link_win.hpp"
#include "support/started_process_win.hpp"
#include "support/trusted_certificate.hpp"
#include "tls/tls_front.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <windows.h>

namespace {

using namespace std::chrono_literals;

const std::string SPOKEN = "Patient reports knee pain.";
const std::string USER_CLIPBOARD = "what the user had copied";

std::wstring wide(const std::string& text) { return platform::windows::to_utf16(text); }
std::string narrow(const std::wstring& text) { return platform::windows::to_utf8(text); }

using Process = test::StartedProcess;

// The clipboard's text, or nothing when it holds none.
std::optional<std::string> clipboard_text() {
    if (!OpenClipboard(nullptr)) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = narrow(chars);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

bool copy_text(const std::string& text) {
    const std::wstring chars = wide(text);
    HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, (chars.size() + 1) * sizeof(wchar_t));
    if (data == nullptr) {
        return false;
    }
    std::memcpy(GlobalLock(data), chars.c_str(), (chars.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(data);
    if (!OpenClipboard(nullptr)) {
        GlobalFree(data);
        return false;
    }
    EmptyClipboard();
    const bool set = SetClipboardData(CF_UNICODETEXT, data) != nullptr;
    CloseClipboard();
    if (!set) {
        GlobalFree(data);
    }
    return set;
}

// Notepad's window and its text field, once the process shows them.
struct Notepad {
    HWND window = nullptr;
    HWND edit = nullptr;

    static Notepad of(DWORD process) {
        struct Search {
            DWORD process;
            HWND found = nullptr;
        } search{process};
        EnumWindows(
            [](HWND hwnd, LPARAM into) -> BOOL {
                auto* s = reinterpret_cast<Search*>(into);
                DWORD owner = 0;
                GetWindowThreadProcessId(hwnd, &owner);
                if (owner == s->process && IsWindowVisible(hwnd)) {
                    s->found = hwnd;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        Notepad notepad;
        notepad.window = search.found;
        notepad.edit = search.found ? FindWindowExW(search.found, nullptr, L"Edit", nullptr) : nullptr;
        return notepad;
    }

    std::string text() const {
        const auto length = SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0);
        std::wstring chars(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(edit, WM_GETTEXT, chars.size(), reinterpret_cast<LPARAM>(chars.data()));
        chars.resize(static_cast<std::size_t>(length));
        return narrow(chars);
    }
};

// Right Ctrl, as the keyboard sends it.
void right_ctrl(bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = VK_RCONTROL;
    input.ki.wScan = 0x1d;
    input.ki.dwFlags = KEYEVENTF_EXTENDEDKEY | (down ? 0 : KEYEVENTF_KEYUP);
    SendInput(1, &input, sizeof(input));
}

TEST(WindowsDictation, HeldOverNotepadTheWordsLandAndTheClipboardComesBack) {
    // The service and the recogniser over TLS, for "localhost", which the system trusts for the test.
    fake::FakeService service;
    fake::TlsFront front(service.port());
    test::TrustedCertificate trust(front.certificate().cert_pem);
    fake::RecogniserOptions options;
    options.tls = true;
    options.certificate = front.certificate();
    options.script = {fake::say(fake::transcription("Patient reports", false), 3),
                      fake::say(fake::transcription(SPOKEN, true), 6)};
    // Then an empty result for every further frame: a recogniser that keeps up with the audio to its end.
    fake::Step keeping_up = fake::say(fake::transcription("", false), 7);
    keeping_up.every_frame = true;
    options.script.push_back(keeping_up);
    fake::FakeRecogniser recogniser(options);
    service.set_default("GET", "/api/v1/dictation/bootstrap",
                        fake::json_reply(200, {{"default_language", "en"},
                                               {"stt", {{"websocket_url", recogniser.url()}}},
                                               {"desktop_preferences", nlohmann::json::object()}}));

    // A user profile of the program's own: its settings, data and log.
    const auto root = test::test_folder("orvane-dictation");
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / L"config" / L"Orvane Desktop");
    std::ofstream(root / L"config" / L"Orvane Desktop" / L"settings.json") << nlohmann::json{
        {"base_url", front.base_url()},
        {"onboarding_complete", true},
        {"sounds", false},
        {"save_dictations", false}}.dump();
    SetEnvironmentVariableW(L"APPDATA", (root / L"config").c_str());
    SetEnvironmentVariableW(L"LOCALAPPDATA", (root / L"data").c_str());
    const auto log_file = root / L"data" / L"ai.orvane.desktop" / L"logs" / L"orvane.log";

    auto link = test::PageLink::open();
    ASSERT_TRUE(link) << link.error().message();
    SetEnvironmentVariableW(L"ORVANE_PAGE_LINK", std::to_wstring((*link)->port()).c_str());
    auto program = Process::start(wide(ORVANE_LINKED_PROGRAM), {});
    ASSERT_TRUE(program.started);

    // Signing in, as the main page does; then the main window goes, as the page sends it away.
    const auto main = (*link)->view_showing("orvane://localhost/index.html");
    ASSERT_TRUE(main) << test::read_file(log_file);
    auto signed_in =
        (*link)->call(*main, "sign_in", {{"email", "clinician@example.com"}, {"password", "secret"}});
    ASSERT_TRUE(signed_in) << signed_in.error().message() << "\n" << test::read_file(log_file);
    EXPECT_EQ(signed_in->value("signed_in", false), true) << signed_in->dump();
    ASSERT_TRUE((*link)->call(*main, "hide_main"));

    // Notepad in front, empty, and the user's own text on the clipboard.
    auto notepad_process = Process::start(L"notepad.exe", {});
    ASSERT_TRUE(notepad_process.started);
    Notepad notepad;
    ASSERT_TRUE(test::eventually(
        [&] {
            notepad = Notepad::of(notepad_process.info.dwProcessId);
            return notepad.edit != nullptr;
        },
        test::EVENT_LIMIT));
    SetForegroundWindow(notepad.window);
    SetFocus(notepad.edit);
    ASSERT_TRUE(test::eventually([&] { return GetForegroundWindow() == notepad.window; }, test::EVENT_LIMIT));
    ASSERT_TRUE(copy_text(USER_CLIPBOARD));

    // Held while the recogniser hears the speech, until it has had its words' frames and more.
    right_ctrl(true);
    const bool heard = recogniser.wait_for(
        [](const std::vector<fake::Connection>& connections) {
            return !connections.empty() && connections.back().binary_frames.size() >= 10;
        },
        test::EVENT_LIMIT);
    right_ctrl(false);
    ASSERT_TRUE(heard) << test::read_file(log_file);

    EXPECT_TRUE(test::eventually([&] { return notepad.text() == SPOKEN; }, test::EVENT_LIMIT))
        << "Notepad holds \"" << notepad.text() << "\"\n"
        << test::read_file(log_file);
    EXPECT_TRUE(test::eventually([] { return clipboard_text() == USER_CLIPBOARD; }, test::EVENT_LIMIT))
        << "the clipboard holds \"" << clipboard_text().value_or("(no text)") << "\"";
    const std::string log = test::read_file(log_file);
    EXPECT_NE(log.find("paste: previous clipboard contents restored"), std::string::npos) << log;

    SetEnvironmentVariableW(L"ORVANE_PAGE_LINK", nullptr);
}

} // namespace
