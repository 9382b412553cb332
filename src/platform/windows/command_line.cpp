/*
 * Quotes one argument by holding back each run of backslashes until what follows it shows whether
 * the run must be doubled.
 */
#include "platform/windows/command_line.hpp"

namespace platform::windows {

std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // One backslash before a quote becomes three: two for itself, one to escape the quote.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // The closing quote comes next, so a trailing run is doubled to keep that quote unescaped.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

} // namespace platform::windows
