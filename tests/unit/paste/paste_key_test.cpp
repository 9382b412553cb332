/*
 * Checks which paste keystroke is chosen for a focused element and the window in front of it. A
 * single table pairs each focus and window name with the expected key, and one loop feeds every
 * row to paste::paste_key_for. No desktop or clipboard is involved, since the choice is tested as
 * a plain function of its two arguments.
 */
#include "paste/paste_key.hpp"

#include <gtest/gtest.h>

namespace {

using platform::FocusKind;
using platform::PasteKey;

TEST(PasteKey, EachPlaceGetsTheKeystrokeThatPastesThere) {
    struct Case {
        const char* name;
        platform::FocusedElement focus;
        std::string instance;
        std::string window_class;
        std::optional<PasteKey> key;
        bool primary; // the key pastes the primary selection
    };
    // Several rows differ in one input to pin down which one decides: konsole with an Unknown
    // focus expects Ctrl+Shift+V, but with a Text focus Ctrl+V, so a named text field outranks the
    // window's names.
    const Case cases[] = {
        {"a text field", {FocusKind::Text, false}, "mousepad", "Mousepad", PasteKey::CtrlV, false},
        {"a button", {FocusKind::None, false}, "featherpad", "FeatherPad", PasteKey::CtrlV, false},
        {"a browser off the bus",
         {FocusKind::Unknown, false},
         "chromium",
         "Chromium",
         PasteKey::CtrlV,
         false},
        {"nothing in front", {FocusKind::Unknown, false}, "", "", PasteKey::CtrlV, false},
        {"VTE, named by accessibility",
         {FocusKind::None, true},
         "xfce4-terminal",
         "Xfce4-terminal",
         PasteKey::CtrlShiftV,
         false},
        {"a terminal accessibility names in an unknown window",
         {FocusKind::None, true},
         "myterm",
         "Myterm",
         PasteKey::CtrlShiftV,
         false},
        {"Konsole off the bus",
         {FocusKind::Unknown, false},
         "konsole",
         "konsole",
         PasteKey::CtrlShiftV,
         false},
        {"xterm", {FocusKind::Unknown, false}, "xterm", "XTerm", PasteKey::ShiftInsert, true},
        {"uxterm", {FocusKind::Unknown, false}, "uxterm", "UXTerm", PasteKey::ShiftInsert, true},
        {"urxvt", {FocusKind::Unknown, false}, "urxvt", "URxvt", PasteKey::ShiftInsert, true},
        {"st, by its class", {FocusKind::Unknown, false}, "st", "st-256color", PasteKey::CtrlShiftV, false},
        {"a terminal's search field", {FocusKind::Text, false}, "konsole", "konsole", PasteKey::CtrlV, false},
        {"a terminal that no key pastes into",
         {FocusKind::Unknown, false},
         "9term",
         "9term",
         std::nullopt,
         false},
        // Editors whose Ctrl+V scrolls or inserts a control character.
        {"Emacs's frame", {FocusKind::None, false}, "emacs", "Emacs", PasteKey::ShiftInsert, false},
        {"Emacs off the bus", {FocusKind::Unknown, false}, "emacs", "Emacs", PasteKey::ShiftInsert, false},
        {"a field of an Emacs dialog", {FocusKind::Text, false}, "emacs", "Emacs", PasteKey::CtrlV, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the two names are filled in, so a row's result rests on them and the focus.
        platform::WindowInfo front;
        front.instance_name = c.instance;
        front.class_name = c.window_class;
        const auto keystroke = paste::paste_key_for(c.focus, front);
        // Stops the whole test on a mismatch, which keeps *c.key below from being read while
        // empty.
        ASSERT_EQ(keystroke.has_value(), c.key.has_value());
        // The 9term row expects no keystroke and skips both checks, so its primary value is never
        // compared.
        if (keystroke) {
            EXPECT_EQ(keystroke->key, *c.key);
            EXPECT_EQ(keystroke->primary, c.primary);
        }
    }
}

} // namespace
