#pragma once

#include <memory>

#include <windows.h>

namespace platform::windows {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// A kernel handle of ours, closed when dropped.
using Handle = std::unique_ptr<void, HandleCloser>;

// What CreateFileW returned, with its failure (INVALID_HANDLE_VALUE) as no handle.
inline Handle owned(HANDLE handle) { return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

} // namespace platform::windows
