/*
 * Maps X key codes and keysyms onto one numbering, the Windows virtual-key codes, using arithmetic
 * for contiguous runs and a linear table scan for the rest. A caller picks the lookup that suits
 * its keymap; since both yield the same codes, either result can go to modifier_bit for its mask
 * bit. The functions keep no state, so they can be called in any order. A key that neither a range
 * nor a table covers gives nothing.
 */
#include "platform/linux/x11_keys.hpp"

#include <array>
#include <utility>

namespace platform::linux {

// Left and right keys share a bit, so a mask built from these cannot tell the sides apart. Only
// the sided codes count: the generic Shift, Ctrl and Alt codes 16 to 18 give 0.
std::uint8_t modifier_bit(std::uint32_t vk) {
    switch (vk) {
    case 160: // Left Shift
    case 161:
        return 1;
    case 162: // Left Ctrl
    case 163:
        return 2;
    case 164: // Left Alt
    case 165:
        return 4;
    case 91: // Left Windows
    case 92:
        return 8;
    default:
        return 0;
    }
}

std::optional<std::uint32_t> vk_from_x_keycode(std::uint32_t keycode) {
    // The evdev key codes of a standard PC keyboard, offset by 8 as the X server numbers them.
    static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 108> table{{
        {9, ESCAPE_VK}, {10, 49},   {11, 50},  {12, 51},  {13, 52},  {14, 53},  {15, 54},   {16, 55},
        {17, 56},       {18, 57},   {19, 48},  {20, 189}, {21, 187}, {22, 8},   {23, 9},    {24, 81},
        {25, 87},       {26, 69},   {27, 82},  {28, 84},  {29, 89},  {30, 85},  {31, 73},   {32, 79},
        {33, 80},       {34, 219},  {35, 221}, {36, 13},  {37, 162}, {38, 65},  {39, 83},   {40, 68},
        {41, 70},       {42, 71},   {43, 72},  {44, 74},  {45, 75},  {46, 76},  {47, 186},  {48, 222},
        {49, 192},      {50, 160},  {51, 220}, {52, 90},  {53, 88},  {54, 67},  {55, 86},   {56, 66},
        {57, 78},       {58, 77},   {59, 188}, {60, 190}, {61, 191}, {62, 161}, {63, 106},  {64, 164},
        {65, 32},       {66, 20},   {67, 112}, {68, 113}, {69, 114}, {70, 115}, {71, 116},  {72, 117},
        {73, 118},      {74, 119},  {75, 120}, {76, 121}, {77, 144}, {78, 145}, {79, 103},  {80, 104},
        {81, 105},      {82, 109},  {83, 100}, {84, 101}, {85, 102}, {86, 107}, {87, 97},   {88, 98},
        {89, 99},       {90, 96},   {91, 110}, {95, 122}, {96, 123}, {104, 13}, {105, 163}, {106, 111},
        {107, 44},      {108, 165}, {110, 36}, {111, 38}, {112, 33}, {113, 37}, {114, 39},  {115, 35},
        {116, 40},      {117, 34},  {118, 45}, {119, 46}, {127, 19}, {133, 91}, {134, 92},  {135, 93},
        {218, 44},      {0, 0},     {0, 0},    {0, 0},
    }};
    // These twelve codes run without a gap on both sides, so they need no table entries: 191 gives
    // 124 and 202 gives 135.
    if (keycode >= 191 && keycode <= 202) {
        return 124 + (keycode - 191); // F13 … F24
    }
    for (const auto& [code, vk] : table) {
        // The zero test skips the {0, 0} entries that fill up the array; without it key code 0
        // would come back as virtual key 0 instead of nothing.
        if (code == keycode && vk != 0) {
            return vk;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> vk_from_keysym(std::uint32_t keysym) {
    // Keysym values are fixed by the X protocol (X11/keysymdef.h).
    if (keysym >= 0x61 && keysym <= 0x7a) {
        // Both letter cases land on one code: 0x61 (a) gives 65, as 0x41 (A) does below.
        return keysym - 0x61 + 65; // a … z
    }
    if (keysym >= 0x41 && keysym <= 0x5a) {
        return keysym; // A … Z
    }
    if (keysym >= 0x30 && keysym <= 0x39) {
        return keysym; // 0 … 9
    }
    if (keysym >= 0xffbe && keysym <= 0xffd5) {
        return 112 + (keysym - 0xffbe); // F1 … F24
    }
    if (keysym >= 0xffb0 && keysym <= 0xffb9) {
        // 0xffb5 gives 101, the code the other lookup has for X key code 84.
        return 96 + (keysym - 0xffb0); // keypad 0 … 9
    }
    // Punctuation is listed by its unshifted US-layout symbol only: 0x2d (minus) gives 189, while
    // 0x5f (underscore) finds nothing. 0xfe03, the AltGr keysym, counts as Right Alt, and the Meta
    // keysyms as the Windows keys.
    static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 50> table{{
        {0xff1b, ESCAPE_VK}, {0xffe3, 162}, {0xffe4, 163}, {0xffe1, 160}, {0xffe2, 161}, {0xffe9, 164},
        {0xffea, 165},       {0xfe03, 165}, {0xffeb, 91},  {0xffec, 92},  {0xffe7, 91},  {0xffe8, 92},
        {0xff67, 93},        {0xffe5, 20},  {0xff7f, 144}, {0xff14, 145}, {0xff13, 19},  {0xff61, 44},
        {0xff50, 36},        {0xff57, 35},  {0xff55, 33},  {0xff56, 34},  {0xff51, 37},  {0xff52, 38},
        {0xff53, 39},        {0xff54, 40},  {0xff63, 45},  {0xffaf, 111}, {0xffaa, 106}, {0xffad, 109},
        {0xffab, 107},       {0xffae, 110}, {0xffac, 110}, {0x60, 192},   {0x2d, 189},   {0x3d, 187},
        {0x5b, 219},         {0x5d, 221},   {0x5c, 220},   {0x3b, 186},   {0x27, 222},   {0x2c, 188},
        {0x2e, 190},         {0x2f, 191},   {0x20, 32},    {0xff09, 9},   {0xff0d, 13},  {0xff8d, 13},
        {0xff08, 8},         {0xffff, 46},
    }};
    for (const auto& [sym, vk] : table) {
        if (sym == keysym) {
            return vk;
        }
    }
    return std::nullopt;
}

} // namespace platform::linux
