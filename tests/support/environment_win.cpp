#include "support/environment.hpp"

#include <cstdlib>
#include <string>

#include <windows.h>

namespace test {

namespace {

std::wstring wide(const std::string& utf8) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), units);
    return out;
}

} // namespace

// The value is UTF-8, set in the wide environment: the narrow one cannot hold what the ANSI code page
// lacks.
void set_env(const char* name, const std::string& value) {
    _wputenv_s(wide(name).c_str(), wide(value).c_str());
}

// An empty value removes the variable.
void unset_env(const char* name) { _wputenv_s(wide(name).c_str(), L""); }

unsigned long process_id() { return GetCurrentProcessId(); }

} // namespace test
