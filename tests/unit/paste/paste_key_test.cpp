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
    };
    const Case cases[] = {
        {"a text field", {FocusKind::Text, false}, "mousepad", "Mousepad", PasteKey::CtrlV},
        {"a button", {FocusKind::None, false}, "featherpad", "FeatherPad", PasteKey::CtrlV},
        {"a browser off the bus", {FocusKind::Unknown, false}, "chromium", "Chromium", PasteKey::CtrlV},
        {"nothing in front", {FocusKind::Unknown, false}, "", "", PasteKey::CtrlV},
        {"VTE, named by accessibility",
         {FocusKind::None, true},
         "xfce4-terminal",
         "Xfce4-terminal",
         PasteKey::CtrlShiftV},
        {"a terminal accessibility names in an unknown window",
         {FocusKind::None, true},
         "myterm",
         "Myterm",
         PasteKey::CtrlShiftV},
        {"Konsole off the bus", {FocusKind::Unknown, false}, "konsole", "konsole", PasteKey::CtrlShiftV},
        {"xterm", {FocusKind::Unknown, false}, "xterm", "XTerm", PasteKey::ShiftInsert},
        {"uxterm", {FocusKind::Unknown, false}, "uxterm", "UXTerm", PasteKey::ShiftInsert},
        {"urxvt", {FocusKind::Unknown, false}, "urxvt", "URxvt", PasteKey::ShiftInsert},
        {"st, by its class", {FocusKind::Unknown, false}, "st", "st-256color", PasteKey::CtrlShiftV},
        {"a terminal's search field", {FocusKind::Text, false}, "konsole", "konsole", PasteKey::CtrlV},
        {"a terminal that no key pastes into", {FocusKind::Unknown, false}, "9term", "9term", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::WindowInfo front;
        front.instance_name = c.instance;
        front.class_name = c.window_class;
        EXPECT_EQ(paste::paste_key_for(c.focus, front), c.key);
    }
}

} // namespace
