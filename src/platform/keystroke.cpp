/*
 * Builds the key events of a paste keystroke from a modifier list and one main key, and names the
 * keystroke for logs.
 */
#include "platform/keystroke.hpp"

namespace platform {

std::string_view paste_key_name(PasteKey key) {
    switch (key) {
    case PasteKey::CtrlShiftV:
        return "Ctrl+Shift+V";
    case PasteKey::ShiftInsert:
        return "Shift+Insert";
    case PasteKey::CtrlV:
        break;
    }
    return "Ctrl+V";
}

std::vector<ChordInput> paste_chord(PasteKey key) {
    std::vector<ChordKey> modifiers{ChordKey::Control};
    ChordKey main = ChordKey::V;
    if (key == PasteKey::CtrlShiftV) {
        modifiers.push_back(ChordKey::Shift);
    } else if (key == PasteKey::ShiftInsert) {
        // Replaces the list instead of adding to it, so Control is not held with Insert.
        modifiers = {ChordKey::Shift};
        main = ChordKey::Insert;
    }
    std::vector<ChordInput> inputs;
    for (const ChordKey modifier : modifiers) {
        inputs.push_back({modifier, true});
    }
    inputs.push_back({main, true});
    inputs.push_back({main, false});
    // Ctrl+Shift+V ends with Shift up, then Control up: six events, against four for the others.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        inputs.push_back({*it, false});
    }
    return inputs;
}

// Counted from the chord itself, so the two cannot disagree.
std::size_t paste_inputs(PasteKey key) { return paste_chord(key).size(); }

} // namespace platform
