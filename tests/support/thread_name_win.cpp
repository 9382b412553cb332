/*
 * Reads thread names through the system's thread descriptions and converts them to UTF-8. Listing
 * walks a snapshot of threads, opens those of this process and passes each handle to the same
 * reader as the calling thread's name uses.
 */
#include "support/thread_name.hpp"

#include <windows.h>

#include <tlhelp32.h>

namespace test {

namespace {

// GetThreadDescription came with Windows 10 1607, so it is looked up rather than linked.
std::string description_of(HANDLE thread) {
    using Read = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto read = kernel == nullptr ? nullptr
                                  : reinterpret_cast<Read>(reinterpret_cast<void (*)()>(
                                        GetProcAddress(kernel, "GetThreadDescription")));
    PWSTR wide = nullptr;
    if (read == nullptr || FAILED(read(thread, &wide)) || wide == nullptr) {
        return {};
    }
    // The length includes the terminating null: "ab" gives 3, so the string gets 2 characters. An
    // unnamed thread gives 1 and stays empty.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string name(length > 0 ? static_cast<std::size_t>(length - 1) : 0, '\0');
    if (length > 1) {
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, name.data(), length, nullptr, nullptr);
    }
    // The description is allocated by the system for the caller, who must free it with LocalFree.
    LocalFree(wide);
    return name;
}

} // namespace

std::string current_thread_name() { return description_of(GetCurrentThread()); }

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return names;
    }
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // The snapshot covers the threads of the whole system, whatever process id is passed.
        if (entry.th32OwnerProcessID != self) {
            continue;
        }
        // A thread may have ended since the snapshot; it then fails to open and is left out.
        if (HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID)) {
            names.push_back(description_of(thread));
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
    return names;
}

std::string shown_thread_name(const std::string& name) { return name; }

} // namespace test
