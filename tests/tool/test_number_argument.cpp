// KinovexCommand's number arguments: digits only, 0 to 255, the same on every platform.

#include "number_argument.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kinovex::tool::parseNumberArgument;
using kinovex::tool::quotedArgument;

TEST(NumberArgument, TakesDigitsFrom0To255) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"0", 0},      {"1", 1},
                 {"9", 9},      {"10", 10},
                 {"254", 254},  {"255", 255},
                 {"007", 7},    {"000", 0},
                 {"0255", 255}, {"00000000000000000000000000000001", 1}};
    for (const auto& c : cases) {
        uint8_t out = 77;
        EXPECT_TRUE(parseNumberArgument(c.text, out)) << '"' << c.text << '"';
        EXPECT_EQ(out, c.value) << '"' << c.text << '"';
    }
}

TEST(NumberArgument, RefusesEverythingElseAndLeavesTheOutputAlone) {
    // 4294967340 is 44 when cut to 32 bits; 18446744073709551660 is 44 when cut to 64.
    const char* cases[] = {"",
                           "256",
                           "300",
                           "1000",
                           "-1",
                           "-0",
                           "+7",
                           " 7",
                           "7 ",
                           "\t7",
                           "7\n",
                           "abc",
                           "x10",
                           "10x",
                           "1.5",
                           "1e2",
                           "0x10",
                           "١",
                           "4294967340",
                           "18446744073709551660",
                           "99999999999999999999999999"};
    for (const char* text : cases) {
        uint8_t out = 77;
        EXPECT_FALSE(parseNumberArgument(text, out)) << '"' << text << '"';
        EXPECT_EQ(out, 77) << '"' << text << '"';
    }
    uint8_t out = 77;
    EXPECT_FALSE(parseNumberArgument(nullptr, out));
    EXPECT_EQ(out, 77);
}

TEST(NumberArgument, QuotedArgumentStaysOnOneLine) {
    EXPECT_EQ(quotedArgument("300"), "300");
    EXPECT_EQ(quotedArgument(""), "");
    EXPECT_EQ(quotedArgument("a\"b\\c"), "a\\\"b\\\\c");
    EXPECT_EQ(quotedArgument("1\n2\r\t\x1b\x7f"), "1\\x0a2\\x0d\\x09\\x1b\\x7f");
    // Bytes above 127 (UTF-8) pass as they are.
    EXPECT_EQ(quotedArgument("\xc3\xa9"), "\xc3\xa9");
}

} // namespace
