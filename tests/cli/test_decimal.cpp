// The programs' one reading of number arguments at every maximum: the largest value taken, the
// next refused, and no overflow on the way there, with long or short longs alike.

#include "decimal.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using kinovex::cli::parseDecimal;

TEST(Decimal, TakesDigitsUpToTheMaximumAndRefusesTheRest) {
    const std::string top = std::to_string(ULONG_MAX);
    std::string beyond = top;
    ++beyond.back(); // ULONG_MAX ends in 5: one more, written out
    const struct {
        std::string text;
        unsigned long max;
        bool taken;
        unsigned long value;
    } cases[] = {
        {"0", 0, true, 0},
        {"1", 0, false, 0},
        {"000", 0, true, 0},
        {"15", 15, true, 15},
        {"16", 15, false, 0},
        {"0015", 15, true, 15},
        {"65535", 65535, true, 65535},
        {"65536", 65535, false, 0},
        {"4294967296", 65535, false, 0},
        {top, ULONG_MAX, true, ULONG_MAX},
        {beyond, ULONG_MAX, false, 0},
        {top + "0", ULONG_MAX, false, 0},
        {"99999999999999999999999999999999", ULONG_MAX, false, 0},
        {"", 10, false, 0},
        {"+1", 10, false, 0},
        {"-0", 10, false, 0},
        {" 1", 10, false, 0},
        {"1 ", 10, false, 0},
        {"1.0", 10, false, 0},
        {"0x1", 10, false, 0},
        {std::string("1\0", 2), 10, false, 0},
    };
    for (const auto& c : cases) {
        unsigned long out = 77;
        EXPECT_EQ(parseDecimal(c.text, c.max, out), c.taken) << '"' << c.text << "\" to " << c.max;
        EXPECT_EQ(out, c.taken ? c.value : 77) << '"' << c.text << "\" to " << c.max;
    }
}

TEST(Decimal, NarrowsToTheCallersType) {
    unsigned char byte = 0;
    EXPECT_TRUE(parseDecimal("254", 254, byte));
    EXPECT_EQ(byte, 254);
    EXPECT_FALSE(parseDecimal("255", 254, byte));
    EXPECT_EQ(byte, 254);
}

} // namespace
