#pragma once

#include <memory>
#include <string_view>

namespace platform {

// Where the keyboard focus was when a paste keystroke went out.
enum class FocusKind {
    Text = 0,    // a text field
    None = 1,    // an element that is not a text field
    Unknown = 2, // the focused element cannot be named
};

// "Text", "None" or "Unknown", as log records write it.
std::string_view focus_kind_name(FocusKind kind);

// Names the kind of the element that has the keyboard focus on the desktop now, whichever window holds
// it. Callable from any thread; blocks for at most a short bound (durations().focus_query on Linux).
class FocusProbe {
  public:
    FocusProbe() = default;
    virtual ~FocusProbe() = default;
    FocusProbe(const FocusProbe&) = delete;
    FocusProbe& operator=(const FocusProbe&) = delete;

    virtual FocusKind focused_element_kind() = 0;
};

// UI Automation on Windows, AT-SPI on Linux.
std::shared_ptr<FocusProbe> make_focus_probe();

} // namespace platform
