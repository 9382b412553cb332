/*
 * Holds the shortcut now in force in process-wide atomics and describes a stored one for display.
 * Both paths resolve the stored id through find_key, and an id without a row is replaced by Right
 * Ctrl.
 */
#include "hotkey/shortcut.hpp"

#include "keys/key_table.hpp"

namespace hotkey {

std::atomic<std::uint32_t> HOTKEY_VK{0};
std::atomic<std::uint32_t> HOTKEY_MODIFIERS{0};
std::atomic<bool> HOTKEY_DOWN{false};

void arm_shortcut(const dictation::Hotkey& hotkey) {
    const KeyRow* row = find_key(hotkey.id);
    // 163 is the number of ControlRight; hotkey_view's fallback label names the same key.
    const std::uint32_t vk = row != nullptr ? row->vk : 163;
    const std::uint32_t mask = modifier_mask(hotkey.modifiers);
    const std::uint32_t old_vk = HOTKEY_VK.exchange(vk);
    const std::uint32_t old_mask = HOTKEY_MODIFIERS.exchange(mask);
    // Clears the held state only when the key or the mask really differs from the former one.
    if (old_vk != vk || old_mask != mask) {
        HOTKEY_DOWN.exchange(false);
    }
}

nlohmann::ordered_json HotkeyView::to_json() const {
    nlohmann::ordered_json j;
    j["key"] = key;
    j["modifiers"] = modifiers;
    j["label"] = label;
    j["types_text"] = types_text;
    j["unavailable"] = unavailable;
    return j;
}

HotkeyView hotkey_view(const dictation::Hotkey& hotkey) {
    const KeyRow* row = find_key(hotkey.id);
    HotkeyView view;
    view.key = hotkey.id;
    view.modifiers = hotkey.modifiers;
    view.label = row != nullptr ? chord_label(hotkey.id, modifier_mask(hotkey.modifiers)) : "Right Ctrl";
    view.types_text = row != nullptr && row->types_text;
    view.unavailable = row == nullptr;
    return view;
}

} // namespace hotkey
