/*
 * Maps each focus kind to fixed text; a value outside the enumerators also reads "Unknown".
 */
#include "platform/focus_kind.hpp"

namespace platform {

std::string_view focus_kind_name(FocusKind kind) {
    switch (kind) {
    case FocusKind::Text:
        return "Text";
    case FocusKind::None:
        return "None";
    case FocusKind::Unknown:
        break;
    }
    return "Unknown";
}

} // namespace platform
