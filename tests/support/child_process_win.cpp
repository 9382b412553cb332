/*
 * Runs a program with its standard output and standard error joined in one pipe, presses OK on the
 * message boxes it shows, and returns what it wrote, the box texts and its exit status. A reader
 * thread drains the pipe while the calling thread waits for the process in 50 ms steps and looks
 * for new boxes between them. The reader appends to the result, so it is joined before the result
 * is returned.
 */
#include "support/child_process_win.hpp"

#include "platform/windows/command_line.hpp"
#include "platform/windows/utf16.hpp"

#include <set>
#include <thread>

#include <windows.h>

namespace test {

namespace {

// Takes the process id into the EnumWindows callback and brings the matching windows out.
struct Search {
    DWORD process = 0;
    std::vector<HWND> found;
};

// The dialog class of a message box.
BOOL CALLBACK find_boxes(HWND hwnd, LPARAM into) {
    auto* search = reinterpret_cast<Search*>(into);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    wchar_t name[32] = {};
    GetClassNameW(hwnd, name, 32);
    if (owner == search->process && std::wstring(name) == L"#32770" && IsWindowVisible(hwnd)) {
        search->found.push_back(hwnd);
    }
    // TRUE keeps the enumeration going, so several boxes open at once are all found.
    return TRUE;
}

std::string text_of(HWND hwnd) {
    wchar_t buffer[4096] = {};
    GetWindowTextW(hwnd, buffer, 4096);
    return platform::windows::to_utf8(buffer);
}

// A message box shows its message in a "Static" child window. One without text, such as an icon's,
// adds nothing.
BOOL CALLBACK collect_statics(HWND hwnd, LPARAM into) {
    wchar_t name[32] = {};
    GetClassNameW(hwnd, name, 32);
    const std::string text = text_of(hwnd);
    if (std::wstring(name) == L"Static" && !text.empty()) {
        *reinterpret_cast<std::string*>(into) += text;
    }
    return TRUE;
}

} // namespace

ChildRun run_child(const std::wstring& program,
                   const std::vector<std::wstring>& args,
                   std::chrono::milliseconds limit) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ChildRun run;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        return run;
    }
    // Both pipe ends were created inheritable; this takes the read end back, so the child inherits
    // only the end it writes to.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::wstring line = platform::windows::quote_argument(program);
    for (const auto& arg : args) {
        line += L" " + platform::windows::quote_argument(arg);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = write_end;
    startup.hStdOutput = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        return run;
    }
    // While this copy of the write end stays open, the reader never sees the end of the pipe and
    // the join below would not return.
    CloseHandle(write_end);
    // The output is read as it comes, so that a full pipe never holds the program back.
    std::thread reader([&] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
            run.error_output.append(buffer, got);
        }
    });
    const auto end = std::chrono::steady_clock::now() + limit;
    std::set<HWND> answered;
    // The wait doubles as the pause between searches, and returns early once the process exits.
    while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
        Search search{process.dwProcessId, {}};
        EnumWindows(find_boxes, reinterpret_cast<LPARAM>(&search));
        for (HWND box : search.found) {
            // A box stays up a while after its OK is posted: each one counts once.
            if (!answered.insert(box).second) {
                continue;
            }
            std::string text;
            EnumChildWindows(box, collect_statics, reinterpret_cast<LPARAM>(&text));
            run.boxes.push_back(text_of(box) + "\n" + text);
            // As the user's click on OK would.
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        if (std::chrono::steady_clock::now() >= end) {
            // Termination is only requested here; the wait after it makes sure that the process
            // has really ended.
            TerminateProcess(process.hProcess, 255);
            WaitForSingleObject(process.hProcess, INFINITE);
            break;
        }
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    // After a timeout the status stays -1, so the 255 given to TerminateProcess is not reported as
    // the program's own.
    if (std::chrono::steady_clock::now() < end) {
        run.status = static_cast<int>(status);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The reader stops when the last write handle to the pipe is closed. It uses `read_end` until
    // then, so that is closed after the join.
    reader.join();
    CloseHandle(read_end);
    return run;
}

} // namespace test
