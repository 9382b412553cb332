/*
 * Starts a child process from a program path and an argument list and ties its life to a move-only
 * object. The flag `started` doubles as ownership of the two handles in `info`: moves pass it on,
 * and the destructor acts on the handles when it is set.
 */
#pragma once

#include "platform/windows/command_line.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

namespace test {

// A process a test starts, ended with the test unless it ended first or the test let it go.
struct StartedProcess {
    PROCESS_INFORMATION info{};
    bool started = false;

    static StartedProcess start(const std::wstring& program, const std::vector<std::wstring>& args) {
        std::wstring line = platform::windows::quote_argument(program);
        for (const auto& arg : args) {
            line += L" " + platform::windows::quote_argument(arg);
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        StartedProcess process;
        // With no application name given, Windows takes the program from the first quoted token of
        // the line. CreateProcessW may write into that buffer, hence the mutable `line.data()`.
        process.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                         &startup, &process.info) != 0;
        return process;
    }
    StartedProcess() = default;
    StartedProcess(StartedProcess&& other) noexcept
        : info(other.info), started(std::exchange(other.started, false)) {}
    StartedProcess& operator=(StartedProcess&& other) noexcept {
        // Swapping closes nothing here: the process held before goes to `other` and ends with it.
        std::swap(info, other.info);
        std::swap(started, other.started);
        return *this;
    }
    ~StartedProcess() {
        if (started) {
            TerminateProcess(info.hProcess, 1);
            // Termination is asynchronous, so this waits up to 10 s for the process to be gone.
            WaitForSingleObject(info.hProcess, 10000);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        }
    }

    // Its exit status once it ended within `limit`.
    std::optional<DWORD> wait(std::chrono::milliseconds limit) const {
        if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD status = 0;
        GetExitCodeProcess(info.hProcess, &status);
        return status;
    }
};

} // namespace test
