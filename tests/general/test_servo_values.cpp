/*
 * Pins the speed conversion at chosen points and as its own inverse for every byte, and the range
 * test, which accepts 0 to 254 and refuses 255.
 */
#include "exported.h"

#include <gtest/gtest.h>

TEST(ConvertSpeed, InvertsOnTheEightBitScale) {
    // 127 maps to itself as 254 - 127 is 127; 255 lies off that scale and stays.
    const struct { int in, out; } cases[] = {{0, 254}, {1, 253}, {127, 127}, {254, 0}, {255, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(convertSpeed(static_cast<uint8_t>(c.in)), c.out) << "speed " << c.in;
    }
}

TEST(ConvertSpeed, IsItsOwnInverseForEveryByte) {
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(convertSpeed(convertSpeed(static_cast<uint8_t>(v))), v);
    }
}

TEST(CheckValueRange, RefusesOnly255) {
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(checkValueRange(static_cast<uint8_t>(v)), v == 255 ? 0 : 1) << "value " << v;
    }
}
