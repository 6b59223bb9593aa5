// The escape of a device's strings, against the table the Python package is tested with too.
#include "device_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST(DeviceText, EscapesAsTheSharedTableSays) {
    std::ifstream in(KINOVEX_ESCAPE_TABLE);
    ASSERT_TRUE(in) << KINOVEX_ESCAPE_TABLE;
    const nlohmann::json table = nlohmann::json::parse(in);
    ASSERT_FALSE(table.at("cases").empty());
    for (const auto& c : table.at("cases")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        const std::string bytes = fromHex(c.at("bytes").get<std::string>());
        EXPECT_EQ(kinovex::escapeDeviceText(bytes), c.at("shown").get<std::string>());
    }
}

// Every byte value: printable ASCII but the quote and the backslash stays, everything else
// becomes a backslash sequence, so the shown text is printable ASCII only.
TEST(DeviceText, EveryByteShowsAsPrintableAscii) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string shown = kinovex::escapeDeviceText(std::string(1, static_cast<char>(b)));
        for (const char c : shown) {
            EXPECT_TRUE(c >= 0x20 && c < 0x7f);
        }
        const bool kept = b >= 0x20 && b < 0x7f && b != '"' && b != '\\';
        EXPECT_EQ(shown.size() == 1, kept);
        if (!kept) {
            EXPECT_EQ(shown[0], '\\');
        }
    }
}

TEST(DeviceText, WritesTheSameToAStream) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const std::string raw = "A\x1b[2J\n\"\\\xe9";
    ASSERT_TRUE(kinovex::writeDeviceText(f, raw));
    std::rewind(f);
    char buf[64] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), kinovex::escapeDeviceText(raw));
    EXPECT_EQ(std::string(buf, n), "A\\x1b[2J\\n\\\"\\\\\\xe9");
}

} // namespace
