/*
 * Runs one table of keys through both X11 lookups, by keycode and by keysym, and expects the same
 * virtual-key number from either.
 */
#include "platform/linux/x11_keys.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(KeyTable, XKeyCodesAndKeysyms) {
    struct Case {
        std::uint32_t keycode, keysym, vk;
    };
    // Letters map to the capital's number: keysym 0x61 is a, and 65 is A.
    const std::vector<Case> cases = {
        {105, 0xffe4, 163}, {37, 0xffe3, 162}, {38, 0x61, 65},    {75, 0xffc6, 120},
        {9, 0xff1b, 27},    {65, 0x20, 32},    {119, 0xffff, 46}, {202, 0xffd5, 135},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::linux::vk_from_x_keycode(c.keycode), c.vk) << c.keycode;
        EXPECT_EQ(platform::linux::vk_from_keysym(c.keysym), c.vk) << c.keysym;
    }
    EXPECT_FALSE(platform::linux::vk_from_x_keycode(250));
    EXPECT_FALSE(platform::linux::vk_from_keysym(0x12345));
}

} // namespace
