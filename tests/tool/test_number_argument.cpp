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

// The argument is shown as kinovex-list and the trace show a device's strings (and the same
// KINOVEX_USB_SERIAL pattern): printable ASCII only, so that no argument can drive the terminal.
TEST(NumberArgument, QuotedArgumentIsPrintableAsciiOnOneLine) {
    EXPECT_EQ(quotedArgument("300"), "300");
    EXPECT_EQ(quotedArgument(""), "");
    EXPECT_EQ(quotedArgument("a\"b\\c"), "a\\\"b\\\\c");
    EXPECT_EQ(quotedArgument("1\n2\r\t\x1b\x7f"), "1\\n2\\r\\t\\x1b\\x7f");
    // U+009B in UTF-8 is the C1 control CSI, which terminals obey as ESC [ ("\xc2\x9b2J" clears
    // the screen); a lone 0x9b is CSI to an 8-bit terminal. Every byte from 0x80 is escaped.
    EXPECT_EQ(quotedArgument("\xc2\x9b"
                             "2J"),
              "\\xc2\\x9b2J");
    EXPECT_EQ(quotedArgument("\x9b\xff"), "\\x9b\\xff");
    EXPECT_EQ(quotedArgument("\xc3\xa9"), "\\xc3\\xa9");
}

} // namespace
