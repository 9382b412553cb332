/*
 * The Windows side of the helpers: a second copy of this program holds a file or the clipboard,
 * while windows, keystrokes and registry reads happen in this process. start_holder builds a
 * command line of five arguments and waits for a ready file, which run_holder in the child has
 * written once its hold is in place. Destroying the ChildHolder ends the child. A test window
 * lives on a thread with its own message loop, and its constructor and destructor wait for that
 * thread. login_command reads the Run key directly and splits the command as a started program
 * would.
 */
#include "platform/windows/command_line.hpp"
#include "platform/windows/utf16.hpp"
#include "unit/platform/os_side.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <windows.h>

#include <shellapi.h>

namespace os_side {

namespace {

using platform::windows::quote_argument;
using platform::windows::to_utf16;
using platform::windows::to_utf8;

using namespace std::chrono_literals;

// Up to 1000 looks, 10 ms apart: about ten seconds before the child is given up.
bool wait_for_file(const std::filesystem::path& path) {
    for (int i = 0; i < 1000; ++i) {
        if (std::filesystem::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Owns the process handle, and with it the child's life.
class ChildHolder final : public Holder {
  public:
    explicit ChildHolder(HANDLE process) : process_(process) {}
    ~ChildHolder() override {
        // A zero timeout only asks whether the child is still running; one that has finished needs
        // no ending.
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_, 0);
        }
        // TerminateProcess returns before the process is gone, and its file handles may still be
        // open until then. The wait is bounded, so a stuck child cannot hang the suite.
        WaitForSingleObject(process_, 10'000);
        CloseHandle(process_);
    }

  private:
    HANDLE process_;
};

// Starts this program again with the arguments, and waits until it says it holds.
std::unique_ptr<Holder> start_holder(const std::vector<std::string>& args) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const auto ready = std::filesystem::temp_directory_path() /
                       ("orvane-holder-" + std::to_string(GetCurrentProcessId()) + "-" +
                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    // Windows passes one string, not a list, so each part is quoted to keep a path with spaces one
    // argument when the child splits it again.
    std::wstring command = quote_argument(self) + L" " + quote_argument(ready.wstring());
    for (const auto& arg : args) {
        command += L" " + quote_argument(to_utf16(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to its command line, hence the mutable buffer from data().
    if (CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process) == FALSE) {
        return nullptr;
    }
    // The thread handle has no further use; the process handle passes to the holder, which closes
    // it.
    CloseHandle(process.hThread);
    // Made before the wait, so that a child that never reports is ended on the way out.
    auto holder = std::make_unique<ChildHolder>(process.hProcess);
    if (!wait_for_file(ready)) {
        return nullptr; // it never took hold: what it was to hold is not held
    }
    std::filesystem::remove(ready);
    return holder;
}

// Written under another name and renamed, so that the waiting side never finds, and cannot fail to
// remove, a file this process still has open.
void say_ready(const char* ready) {
    const std::filesystem::path done = to_utf16(ready);
    auto writing = done;
    writing += L".part";
    // The temporary stream closes at the end of this statement, so the file is no longer open when
    // it is renamed.
    std::ofstream(writing) << "ready";
    std::filesystem::rename(writing, done);
}

// A window class of the test's own, registered once.
const wchar_t* window_class() {
    // A static's initializer runs once even when several threads arrive together, as those of test
    // windows may.
    static const wchar_t* name = [] {
        WNDCLASSW kind{};
        kind.lpfnWndProc = DefWindowProcW;
        kind.hInstance = GetModuleHandleW(nullptr);
        kind.lpszClassName = L"OrvaneContract";
        RegisterClassW(&kind);
        return L"OrvaneContract";
    }();
    return name;
}

// The clipboard opened by a window of this process, text put on it, and held open for the time.
void hold_open_clipboard(const std::string& text, std::chrono::milliseconds hold, const char* ready) {
    // A message-only window, never shown. The clipboard needs a real owner: after opening it with
    // none, EmptyClipboard leaves it ownerless and SetClipboardData fails.
    HWND owner = CreateWindowExW(0, window_class(), L"holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    // Returning without the ready file is how the parent learns of the failure, once its wait runs
    // out.
    if (OpenClipboard(owner) == FALSE) {
        return;
    }
    EmptyClipboard();
    const std::wstring units = to_utf16(text);
    // The clipboard takes movable memory, and the text must end in a zero: "abc" needs 4 units, 8
    // bytes.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (units.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(memory), units.c_str(), (units.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    // Once this succeeds the memory belongs to the system and must not be freed here.
    SetClipboardData(CF_UNICODETEXT, memory);
    // Said while the clipboard is still open, so the parent's next attempt to open it meets the
    // hold.
    say_ready(ready);
    std::this_thread::sleep_for(hold);
    CloseClipboard();
    DestroyWindow(owner);
}

// A window on a thread of its own that answers its messages, as an application's does.
class Win32Window final : public TestWindow {
  public:
    explicit Win32Window(const std::string& title) {
        std::promise<HWND> made;
        auto future = made.get_future();
        // A window's messages go to the thread that created it, so creation, loop and destruction
        // all stay in here. The title is copied into the thread.
        thread_ = std::thread([this, title, &made] {
            HWND window = CreateWindowExW(0, window_class(), to_utf16(title).c_str(), WS_OVERLAPPEDWINDOW, 0,
                                          0, 300, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
            // Stored before the promise is fulfilled, so the destructor is sure to see it.
            thread_id_ = GetCurrentThreadId();
            ShowWindow(window, SW_SHOW);
            SetForegroundWindow(window);
            made.set_value(window);
            MSG message;
            // GetMessageW gives 0 for WM_QUIT and -1 for an error; either ends the loop.
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                DispatchMessageW(&message);
            }
            // Only the creating thread may destroy a window, which is why the destructor posts a
            // message instead.
            DestroyWindow(window);
        });
        // Blocks until the window has been made and shown, so handle() is valid from the start.
        window_ = future.get();
    }
    ~Win32Window() override {
        // WM_QUIT goes to the thread, not the window, and ends its loop; the join then waits until
        // the window is destroyed.
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    platform::WindowHandle handle() const override {
        return reinterpret_cast<platform::WindowHandle>(window_);
    }
    std::string class_name() const override { return "OrvaneContract"; }

  private:
    std::thread thread_;
    DWORD thread_id_ = 0;
    HWND window_ = nullptr;
};

} // namespace

std::optional<std::vector<std::string>> login_command(const std::string& name) {
    const std::wstring value = to_utf16(name);
    DWORD size = 0;
    const wchar_t* run = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    // Without a buffer the call only reports the size, in bytes, terminator included.
    if (RegGetValueW(HKEY_CURRENT_USER, run, value.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring line(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, run, value.c_str(), RRF_RT_REG_SZ, nullptr, line.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Cuts the terminator that the size counted, so the string ends where the command does.
    line.resize(wcslen(line.c_str()));
    // Windows' start-up list switches an item off with an odd first byte in its approval record.
    BYTE record[64] = {};
    DWORD record_size = sizeof(record);
    // No record means the item is on. A first byte of 2 is even and leaves it on; 3 is odd and
    // gives nothing.
    if (RegGetValueW(HKEY_CURRENT_USER,
                     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run",
                     value.c_str(), RRF_RT_REG_BINARY, nullptr, record, &record_size) == ERROR_SUCCESS &&
        record_size > 0 && (record[0] & 1) != 0) {
        return std::nullopt;
    }
    int count = 0;
    wchar_t** args = CommandLineToArgvW(line.c_str(), &count);
    if (args == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> command;
    for (int i = 0; i < count; ++i) {
        command.push_back(to_utf8(args[i]));
    }
    // The array and its strings are one block, freed together after they have been copied.
    LocalFree(args);
    return command;
}

std::uint32_t synthesized_control() { return VK_CONTROL; }

std::uint32_t synthesized_shift() { return VK_SHIFT; }

// hold_file's child shares reading and writing but not deletion, so a rename over its file fails
// until it lets go.
bool renames_over_open_files() { return false; }

std::unique_ptr<Holder> hold_file(const std::filesystem::path& path, std::chrono::milliseconds hold) {
    return start_holder({"--hold-file", path.string(), std::to_string(hold.count())});
}

std::unique_ptr<Holder> hold_clipboard(const std::string& text, std::chrono::milliseconds hold) {
    return start_holder({"--hold-clipboard", text, std::to_string(hold.count())});
}

std::shared_ptr<void> start_suite(int&, char**) { return nullptr; } // Win32 needs nothing started

bool run_holder(int argc, char** /*argv*/, int& exit_code) {
    if (argc != 5) {
        return false;
    }
    // The arguments as the system gave them: the C runtime's argv is in the ANSI code page.
    int count = 0;
    // Splits the same string that start_holder quoted, so a path or text outside the ANSI code
    // page arrives whole.
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count != 5) {
        return false;
    }
    // Everything needed is copied out before the block is freed.
    const std::string ready = to_utf8(args[1]);
    const std::string what = to_utf8(args[2]);
    const std::wstring subject = args[3];
    const std::chrono::milliseconds hold{std::wcstoll(args[4], nullptr, 10)};
    LocalFree(args);
    if (what == "--hold-file") {
        // As a virus scanner or an indexer opens it: others may read and write, not delete or rename.
        HANDLE file = CreateFileW(subject.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        say_ready(ready.c_str());
        std::this_thread::sleep_for(hold);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    } else if (what == "--hold-clipboard") {
        hold_open_clipboard(to_utf8(subject), hold, ready.c_str());
    } else {
        return false;
    }
    exit_code = 0;
    return true;
}

std::unique_ptr<TestWindow> open_window(const std::string& title) {
    return std::make_unique<Win32Window>(title);
}

void send_key(std::uint32_t vk, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<WORD>(vk);
    // The right-hand modifiers and the navigation block are extended keys.
    const bool extended = vk == VK_RCONTROL || vk == VK_RMENU || vk == VK_INSERT || vk == VK_DELETE ||
                          vk == VK_HOME || vk == VK_END || vk == VK_PRIOR || vk == VK_NEXT ||
                          (vk >= VK_LEFT && vk <= VK_DOWN);
    // Both flags can apply: Delete going up is extended and key-up, while a letter going down has
    // neither.
    input.ki.dwFlags = (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
    SendInput(1, &input, sizeof(INPUT));
}

} // namespace os_side
