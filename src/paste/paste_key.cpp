#include "paste/paste_key.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace paste {

namespace {

using platform::PasteKey;

struct Terminal {
    std::string_view name; // a window's instance or class name, in lower case
    std::optional<PasteKey> key;
};

// Terminal emulators by their window's instance or class name. Ctrl+V would reach the program inside as
// a control character (^V, which readline takes for a quoted insert of the next key).
constexpr Terminal TERMINALS[] = {
    // xterm and its kin paste the primary selection (or, so configured, the clipboard) on Shift+Insert
    // and have no Ctrl+Shift+V. rxvt names its windows' class XTerm as well.
    {"xterm", PasteKey::ShiftInsert},
    {"uxterm", PasteKey::ShiftInsert},
    {"rxvt", PasteKey::ShiftInsert},
    {"urxvt", PasteKey::ShiftInsert},
    {"rxvt-unicode", PasteKey::ShiftInsert},
    {"mrxvt", PasteKey::ShiftInsert},
    {"aterm", PasteKey::ShiftInsert},
    {"eterm", PasteKey::ShiftInsert},
    {"mlterm", PasteKey::ShiftInsert},
    // VTE's terminals, Konsole and most others.
    {"xfce4-terminal", PasteKey::CtrlShiftV},
    {"gnome-terminal", PasteKey::CtrlShiftV},
    {"gnome-terminal-server", PasteKey::CtrlShiftV},
    {"mate-terminal", PasteKey::CtrlShiftV},
    {"lxterminal", PasteKey::CtrlShiftV},
    {"qterminal", PasteKey::CtrlShiftV},
    {"konsole", PasteKey::CtrlShiftV},
    {"yakuake", PasteKey::CtrlShiftV},
    {"terminator", PasteKey::CtrlShiftV},
    {"tilix", PasteKey::CtrlShiftV},
    {"sakura", PasteKey::CtrlShiftV},
    {"roxterm", PasteKey::CtrlShiftV},
    {"guake", PasteKey::CtrlShiftV},
    {"tilda", PasteKey::CtrlShiftV},
    {"terminology", PasteKey::CtrlShiftV},
    {"kitty", PasteKey::CtrlShiftV},
    {"alacritty", PasteKey::CtrlShiftV},
    {"st", PasteKey::CtrlShiftV},
    {"st-256color", PasteKey::CtrlShiftV},
    {"foot", PasteKey::CtrlShiftV},
    {"wezterm", PasteKey::CtrlShiftV},
    {"org.wezfurlong.wezterm", PasteKey::CtrlShiftV},
    {"kgx", PasteKey::CtrlShiftV},
    {"org.gnome.console", PasteKey::CtrlShiftV},
    {"cool-retro-term", PasteKey::CtrlShiftV},
    {"deepin-terminal", PasteKey::CtrlShiftV},
    // plan9port's terminal pastes with the mouse only.
    {"9term", std::nullopt},
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

const Terminal* terminal_named(std::string_view name) {
    if (name.empty()) {
        return nullptr;
    }
    const std::string key = lower(name);
    for (const Terminal& terminal : TERMINALS) {
        if (terminal.name == key) {
            return &terminal;
        }
    }
    return nullptr;
}

} // namespace

std::optional<PasteKey> paste_key_for(const platform::FocusedElement& focus,
                                      const platform::WindowInfo& front) {
    // A text field in a terminal's window (its search bar) takes Ctrl+V like any other.
    if (focus.kind == platform::FocusKind::Text && !focus.terminal) {
        return PasteKey::CtrlV;
    }
    for (const std::string* name : {&front.instance_name, &front.class_name}) {
        if (const Terminal* terminal = terminal_named(*name)) {
            return terminal->key;
        }
    }
    return focus.terminal ? PasteKey::CtrlShiftV : PasteKey::CtrlV;
}

} // namespace paste
