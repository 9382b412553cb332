#include "platform/thread.hpp"
#include "platform/windows/utf16.hpp"

#include <system_error>
#include <thread>

#include <windows.h>

namespace platform {

namespace {

// SetThreadDescription came with Windows 10 1607, so it is looked up rather than linked.
void describe_thread(const std::wstring& name) {
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return;
    }
    // Through a function type without arguments, which GCC lets stand for any other.
    auto describe = reinterpret_cast<Describe>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
    if (describe != nullptr) {
        describe(GetCurrentThread(), name.c_str());
    }
}

} // namespace

void name_this_thread(const std::string& name) {
    // Naming is best effort: the thread runs the same without a name.
    describe_thread(windows::to_utf16(name));
}

base::Result<void> spawn_detached(std::string name, std::function<void()> body) {
    try {
        std::thread([name = std::move(name), body = std::move(body)] {
            name_this_thread(name);
            body();
        }).detach();
    } catch (const std::system_error& e) {
        return base::fail(e.what());
    }
    return {};
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(GetCurrentProcessId()); }

} // namespace platform
