#include "paste/paste_key.hpp"

#include "base/text.hpp"

#include <string>
#include <string_view>

namespace paste {

namespace {

using platform::PasteKey;

constexpr std::string_view TERMINAL = "a terminal";

// An application whose Ctrl+V does something other than paste.
struct Application {
    std::string_view name; // a window's instance or class name, in lower case
    std::optional<PasteKeystroke> keystroke;
};

constexpr PasteKeystroke SHIFT_INSERT_PRIMARY{PasteKey::ShiftInsert, true, TERMINAL};
constexpr PasteKeystroke CTRL_SHIFT_V{PasteKey::CtrlShiftV, false, TERMINAL};

// Applications by their window's instance or class name.
constexpr Application APPLICATIONS[] = {
    // Emacs scrolls a page on Ctrl+V (scroll-up-command) and yanks the clipboard on Shift+Insert.
    {"emacs", PasteKeystroke{PasteKey::ShiftInsert, false, "Emacs"}},
    // Terminal emulators: Ctrl+V would reach the program inside as a control character (^V, which
    // readline takes for a quoted insert of the next key).
    // xterm and its kin paste the primary selection (or, so configured, the clipboard) on Shift+Insert
    // and have no Ctrl+Shift+V. rxvt names its windows' class XTerm as well.
    {"xterm", SHIFT_INSERT_PRIMARY},
    {"uxterm", SHIFT_INSERT_PRIMARY},
    {"rxvt", SHIFT_INSERT_PRIMARY},
    {"urxvt", SHIFT_INSERT_PRIMARY},
    {"rxvt-unicode", SHIFT_INSERT_PRIMARY},
    {"mrxvt", SHIFT_INSERT_PRIMARY},
    {"aterm", SHIFT_INSERT_PRIMARY},
    {"eterm", SHIFT_INSERT_PRIMARY},
    {"mlterm", SHIFT_INSERT_PRIMARY},
    // VTE's terminals, Konsole and most others.
    {"xfce4-terminal", CTRL_SHIFT_V},
    {"gnome-terminal", CTRL_SHIFT_V},
    {"gnome-terminal-server", CTRL_SHIFT_V},
    {"mate-terminal", CTRL_SHIFT_V},
    {"lxterminal", CTRL_SHIFT_V},
    {"qterminal", CTRL_SHIFT_V},
    {"konsole", CTRL_SHIFT_V},
    {"yakuake", CTRL_SHIFT_V},
    {"terminator", CTRL_SHIFT_V},
    {"tilix", CTRL_SHIFT_V},
    {"sakura", CTRL_SHIFT_V},
    {"roxterm", CTRL_SHIFT_V},
    {"guake", CTRL_SHIFT_V},
    {"tilda", CTRL_SHIFT_V},
    {"terminology", CTRL_SHIFT_V},
    {"kitty", CTRL_SHIFT_V},
    {"alacritty", CTRL_SHIFT_V},
    {"st", CTRL_SHIFT_V},
    {"st-256color", CTRL_SHIFT_V},
    {"foot", CTRL_SHIFT_V},
    {"wezterm", CTRL_SHIFT_V},
    {"org.wezfurlong.wezterm", CTRL_SHIFT_V},
    {"kgx", CTRL_SHIFT_V},
    {"org.gnome.console", CTRL_SHIFT_V},
    {"cool-retro-term", CTRL_SHIFT_V},
    {"deepin-terminal", CTRL_SHIFT_V},
    // plan9port's terminal pastes with the mouse only.
    {"9term", std::nullopt},
};

const Application* application_named(std::string_view name) {
    if (name.empty()) {
        return nullptr;
    }
    const std::string key = base::to_lower_ascii(name);
    for (const Application& application : APPLICATIONS) {
        if (application.name == key) {
            return &application;
        }
    }
    return nullptr;
}

} // namespace

std::optional<PasteKeystroke> paste_key_for(const platform::FocusedElement& focus,
                                            const platform::WindowInfo& front) {
    // A text field in such a window (a terminal's search bar, a dialog of Emacs) takes Ctrl+V like any
    // other.
    if (focus.kind == platform::FocusKind::Text && !focus.terminal) {
        return PasteKeystroke{};
    }
    for (const std::string* name : {&front.instance_name, &front.class_name}) {
        if (const Application* application = application_named(*name)) {
            return application->keystroke;
        }
    }
    return focus.terminal ? CTRL_SHIFT_V : PasteKeystroke{};
}

} // namespace paste
