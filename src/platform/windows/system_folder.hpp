#pragma once

#include <string>

namespace platform::windows {

// The system folder ("C:\Windows\System32"), where the programs we start by their full path live;
// empty when it cannot be read, and then nothing is started. A program looked up through the search
// path could be a file of the same name in the current or the program's folder.
std::wstring system_folder();

} // namespace platform::windows
