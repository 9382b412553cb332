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

// What a paste needs to know of the element that has the keyboard focus.
struct FocusedElement {
    FocusKind kind = FocusKind::Unknown;
    // A terminal's screen (AT-SPI's role terminal): it takes its own paste keystroke, not Ctrl+V. Its
    // kind is None, since Ctrl+V does not land there.
    bool terminal = false;
};

// Names the element that has the keyboard focus on the desktop now, whichever window holds it.
// Callable from any thread. It answers at once from what the desktop last said (AT-SPI's focus events on
// Linux) or from one quick question (UI Automation on Windows); it never waits for a busy application.
class FocusProbe {
  public:
    FocusProbe() = default;
    virtual ~FocusProbe() = default;
    FocusProbe(const FocusProbe&) = delete;
    FocusProbe& operator=(const FocusProbe&) = delete;

    virtual FocusedElement focused_element() = 0;

    FocusKind focused_element_kind() { return focused_element().kind; }
};

// UI Automation on Windows, AT-SPI on Linux.
std::shared_ptr<FocusProbe> make_focus_probe();

} // namespace platform
