/*
 * Turns 8 bytes from the system's random generator into a 16-digit lowercase hex name, or returns
 * nothing when the generator reports failure.
 */
#include "platform/windows/random_name.hpp"

#include <array>

#include <windows.h>

#include <bcrypt.h>

namespace platform::windows {

std::optional<std::wstring> random_name() {
    std::array<unsigned char, 8> bytes{};
    if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
        return std::nullopt;
    }
    static constexpr wchar_t HEX[] = L"0123456789abcdef";
    std::wstring name;
    for (unsigned char byte : bytes) {
        // High half first, so 0x0a becomes "0a" and the length stays fixed.
        name += HEX[byte >> 4];
        name += HEX[byte & 0x0f];
    }
    return name;
}

} // namespace platform::windows
