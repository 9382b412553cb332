#include "support/thread_name.hpp"

#include <windows.h>

namespace test {

std::string current_thread_name() {
    // GetThreadDescription came with Windows 10 1607, so it is looked up rather than linked.
    using Read = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto read = kernel == nullptr ? nullptr
                                  : reinterpret_cast<Read>(reinterpret_cast<void (*)()>(
                                        GetProcAddress(kernel, "GetThreadDescription")));
    PWSTR wide = nullptr;
    if (read == nullptr || FAILED(read(GetCurrentThread(), &wide)) || wide == nullptr) {
        return {};
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string name(length > 0 ? static_cast<std::size_t>(length - 1) : 0, '\0');
    if (length > 1) {
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, name.data(), length, nullptr, nullptr);
    }
    LocalFree(wide);
    return name;
}

} // namespace test
