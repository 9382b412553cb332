#pragma once

#include <string>

namespace platform::windows {

// One argument of a command line as CommandLineToArgvW (and the C runtime) reads it back: as it is when
// it holds no space, tab or quote, else quoted with its quotes and the backslashes before them escaped.
std::wstring quote_argument(const std::wstring& arg);

} // namespace platform::windows
