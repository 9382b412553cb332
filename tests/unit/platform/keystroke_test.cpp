#include "platform/keystroke.hpp"

#include <gtest/gtest.h>

namespace {

using platform::ChordKey;
using platform::PasteKey;

std::string written(PasteKey key) {
    std::string out;
    for (const auto& input : platform::paste_chord(key)) {
        const char* name = input.key == ChordKey::Control ? "Ctrl"
                           : input.key == ChordKey::Shift ? "Shift"
                           : input.key == ChordKey::V     ? "V"
                                                          : "Insert";
        out += std::string(out.empty() ? "" : " ") + name + (input.down ? "↓" : "↑");
    }
    return out;
}

// The modifiers go down first and come up last, in reverse order, so that no program sees the key alone.
TEST(PasteChord, ModifiersEncloseTheKey) {
    EXPECT_EQ(written(PasteKey::CtrlV), "Ctrl↓ V↓ V↑ Ctrl↑");
    EXPECT_EQ(written(PasteKey::CtrlShiftV), "Ctrl↓ Shift↓ V↓ V↑ Shift↑ Ctrl↑");
    EXPECT_EQ(written(PasteKey::ShiftInsert), "Shift↓ Insert↓ Insert↑ Shift↑");
    EXPECT_EQ(platform::paste_inputs(PasteKey::CtrlShiftV), 6u);
}

} // namespace
