// IP literals as the panel reads them on every system: what --listen, Host and Origin may name.
#include "address_text.h"

#include <gtest/gtest.h>

namespace kinovex::panel {
namespace {

// Runs one table of texts through canonicalIp and isLoopback, each row holding the input and both
// expected answers. A text that is refused has an empty canonical form and is not loopback either.
struct Case {
    const char* text;
    const char* canonical; // "": not an IP literal
    // True for the whole of 127.x.x.x, for ::1, and for IPv4-mapped addresses whose last four
    // bytes start with 127.
    bool loopback;
};

// The longest run of zero groups becomes "::", the first one on a tie, while a single zero group
// stays: 2001:0:0:1:0:0:0:1 has runs of two and three, giving 2001:0:0:1::1. In ::ffff:7f00:1 the
// last groups are the bytes 7f 00 00 01, hence 127.0.0.1.
const Case kCases[] = {
    {"127.0.0.1", "127.0.0.1", true},
    {"127.255.3.4", "127.255.3.4", true},
    {"0.0.0.0", "0.0.0.0", false},
    {"192.0.2.1", "192.0.2.1", false},
    {"255.255.255.255", "255.255.255.255", false},
    // The short, hexadecimal, whole-number and octal forms that some systems read as 127.0.0.1.
    {"127.1", "", false},
    {"127.0.1", "", false},
    {"0x7f000001", "", false},
    {"0x7f.0.0.1", "", false},
    {"2130706433", "", false},
    {"127.0.0.01", "", false},
    {"0177.0.0.1", "", false},
    {"127.000.000.001", "", false},
    {"127.0.0.1.", "", false},
    {".127.0.0.1", "", false},
    {"127.0.0.256", "", false},
    {"127.0.0.1 ", "", false},
    {" 127.0.0.1", "", false},
    {"127.0.0.+1", "", false},
    {"", "", false},
    {"localhost", "", false},
    // IPv6, written out to the recommended form.
    {"::1", "::1", true},
    {"0:0:0:0:0:0:0:1", "::1", true},
    {"::0001", "::1", true},
    {"::", "::", false},
    {"::2", "::2", false},
    {"2001:DB8::A", "2001:db8::a", false},
    {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", false},
    {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1", false},
    {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7", false},
    {"1::", "1::", false},
    {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", false},
    {"::ffff:127.0.0.1", "::ffff:127.0.0.1", true},
    {"::ffff:7f00:1", "::ffff:127.0.0.1", true},
    {"::FFFF:127.9.9.9", "::ffff:127.9.9.9", true},
    {"::ffff:192.0.2.1", "::ffff:192.0.2.1", false},
    {"::ffff:127.1", "", false},
    {"::ffff:127.0.0.01", "", false},
    {"fe80::1%eth0", "", false},
    {"fe80::1%1", "", false},
    {":::1", "", false},
    {"1:::2", "", false},
    {"1::2::3", "", false},
    {":1::", "", false},
    {"1:", "", false},
    {"::1:", "", false},
    {"12345::", "", false},
    {"1:2:3:4:5:6:7:8:9", "", false},
    {"1:2:3:4:5:6:7", "", false},
    {"1:2:3:4:5:6:7:1.2.3.4", "", false},
    {"g::1", "", false},
    {"[::1]", "", false},
};

TEST(AddressText, ReadsOnlyTheStandardForms) {
    // The quotes in the message make a leading or trailing space visible when a row fails.
    for (const Case& c : kCases) {
        EXPECT_EQ(canonicalIp(c.text), c.canonical) << "\"" << c.text << "\"";
        EXPECT_EQ(isLoopback(c.text), c.loopback) << "\"" << c.text << "\"";
    }
}

} // namespace
} // namespace kinovex::panel
