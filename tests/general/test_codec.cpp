#include "exported.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

// An area of 16 bytes filled with a marker, holding `text` and its zero byte at the start, so
// that writes past the terminator show up.
struct Area {
    std::array<unsigned char, 16> bytes;
    explicit Area(const std::string& text) {
        bytes.fill(0xEE);
        std::memcpy(bytes.data(), text.c_str(), text.size() + 1);
    }
    std::string str() const { return reinterpret_cast<const char*>(bytes.data()); }
};

TEST(AppendItoa, WritesDecimalWithoutPaddingAndTerminates) {
    struct Case {
        uint8_t number;
        const char* text;
    };
    for (const Case& c : {Case{0, "0"}, Case{7, "7"}, Case{10, "10"}, Case{99, "99"},
                          Case{100, "100"}, Case{244, "244"}, Case{255, "255"}}) {
        Area area("q2;");
        appendItoa(c.number, area.bytes.data());
        const std::string expected = std::string("q2;") + c.text;
        EXPECT_EQ(area.str(), expected) << int(c.number);
        // Exactly the digits and one zero byte were written.
        EXPECT_EQ(area.bytes[expected.size() + 1], 0xEE) << int(c.number);
    }
}

TEST(AppendChar, StoresAtTheEndAndWritesNothingAfter) {
    Area area("q1");
    appendChar(';', area.bytes.data());
    EXPECT_EQ(area.bytes[2], ';');
    EXPECT_EQ(area.bytes[3], 0xEE); // the caller's zero-filling terminates the text, not appendChar
}

TEST(ComposeRequest, ZeroFilledAreaGivesTheWireText) {
    std::array<unsigned char, 15> area{};
    area[0] = 'q';
    for (uint8_t v : {uint8_t{255}, uint8_t{254}, uint8_t{254}}) {
        appendItoa(v, area.data());
        appendChar(';', area.data());
    }
    appendChar('\n', area.data());
    EXPECT_EQ(getBufferLength(area.data()), 14);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area.data())), "q255;254;254;\n");
}

TEST(GetEndPointer, FindsTheFirstZeroByte) {
    unsigned char text[] = "ab\0cd";
    EXPECT_EQ(getEndPointer(text), text + 2);
    EXPECT_EQ(getEndPointer(text + 2), text + 2);
    EXPECT_EQ(getBufferLength(text + 2), 0);
}

TEST(GetBufferLength, CountsModulo256) {
    std::array<unsigned char, 302> text{};
    text.fill('x');
    text[250] = 0;
    EXPECT_EQ(getBufferLength(text.data()), 250);
    text[250] = 'x';
    text[300] = 0;
    EXPECT_EQ(getBufferLength(text.data()), 300 - 256);
}

TEST(AsciiToBinary, DecodesOneFieldAndStepsPastItsTerminator) {
    struct Case {
        std::string text; // decoded from a copy with a trailing zero byte
        uint8_t value;
        std::size_t consumed;
    };
    const Case cases[] = {
        {"120;244;\n", 120, 4},
        {"244\n", 244, 4},
        {"7", 7, 2},       // the zero byte ends the field and is stepped over too
        {";", 0, 1},       // empty field
        {"", 0, 1},        // a reply that ended early
        {"300;", 44, 4},   // wraps in 8 bits
        {"12\r\n", 85, 4}, // the carriage return counts as a digit worth 13 - 48
        {"1a;", 59, 3},    // so does a letter: 10 + ('a' - '0')
        {" 5;", 101, 3},   // and a space: (32 - 48) mod 256 is 240, then 2405 mod 256
        {"~?%#\n", 17, 5}, // a reply that is no number at all still gives a value
    };
    for (const Case& c : cases) {
        std::string buffer = c.text;
        buffer.push_back('\0');
        unsigned char* start = reinterpret_cast<unsigned char*>(buffer.data());
        unsigned char* cursor = start;
        EXPECT_EQ(ascii_to_binary(&cursor), c.value) << c.text;
        EXPECT_EQ(static_cast<std::size_t>(cursor - start), c.consumed) << c.text;
    }
}

TEST(AsciiToBinary, ReadsAReplyFieldByField) {
    unsigned char reply[9] = "1;2\n"; // the rest of the area is zero
    unsigned char* cursor = reply;
    EXPECT_EQ(ascii_to_binary(&cursor), 1);
    EXPECT_EQ(ascii_to_binary(&cursor), 2);
    // Past the newline each field consumes one zero byte and yields 0.
    EXPECT_EQ(ascii_to_binary(&cursor), 0);
    EXPECT_EQ(cursor, reply + 5);
}

} // namespace
