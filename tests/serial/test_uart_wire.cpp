// Each operation on the wire: the request the host composes, and what it makes of each reply.
#include "KinovexLib.h"
#include "exported.h"
#include "pty_peer.h"
#include "uart_wire.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace {

using kinovex::test::exchangeWith;
using kinovex::test::PtyPeer;

// No case in the table expects the value 170, so an output that still holds it was not written.
constexpr std::uint8_t kUnwritten = 0xAA;

// Everything an operation can write, prefilled so that untouched outputs show.
struct Outputs {
    std::uint8_t a = kUnwritten, b = kUnwritten, flag = kUnwritten;
    // One more than the longest count, to show that nothing beyond the count is written.
    std::array<std::uint8_t, 32> angles{}, speeds{};
    // The empty braces alone would leave zeros, which is also what a missing angle decodes to; the
    // fill keeps the two apart.
    Outputs() {
        angles.fill(kUnwritten);
        speeds.fill(kUnwritten);
    }
};

struct WireCase {
    const char* name;
    std::function<std::uint8_t(Outputs&)> call;
    std::string request;
    std::string reply;
    std::uint8_t code;
    std::function<void(const Outputs&)> check; // nullptr: every output untouched
};

// gtest finds this by argument-dependent lookup and prints the case name instead of a dump of the
// struct's bytes.
void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::uint8_t> head(const std::array<std::uint8_t, 32>& a, std::size_t n) {
    return {a.begin(), a.begin() + n};
}

void untouched(const Outputs& o) {
    EXPECT_EQ(o.a, kUnwritten);
    EXPECT_EQ(o.b, kUnwritten);
    EXPECT_EQ(o.flag, kUnwritten);
    EXPECT_EQ(head(o.angles, 32), std::vector<std::uint8_t>(32, kUnwritten));
    EXPECT_EQ(head(o.speeds, 32), std::vector<std::uint8_t>(32, kUnwritten));
}

// The values are copied into the closure because the check runs long after this function has
// returned.
std::function<void(const Outputs&)> pair(std::uint8_t a, std::uint8_t b) {
    return [a, b](const Outputs& o) {
        EXPECT_EQ(o.a, a);
        EXPECT_EQ(o.b, b);
    };
}

// Takes at most 31 values a list: the element after the last is read too, and the arrays have 32.
std::function<void(const Outputs&)> all(std::vector<std::uint8_t> angles,
                                        std::vector<std::uint8_t> speeds) {
    return [angles, speeds](const Outputs& o) {
        EXPECT_EQ(head(o.angles, angles.size()), angles);
        EXPECT_EQ(head(o.speeds, speeds.size()), speeds);
        // Nothing beyond the count is written.
        EXPECT_EQ(o.angles[angles.size()], kUnwritten);
        EXPECT_EQ(o.speeds[speeds.size()], kUnwritten);
    };
}

// For a reply whose first field takes up the whole area. The fields missing after it decode as 0,
// which leaves angles at 0 and turns speeds into 254 - 0 = 254.
std::function<void(const Outputs&)> all31First(std::uint8_t first) {
    std::vector<std::uint8_t> angles(31, 0);
    angles[0] = first;
    return all(angles, std::vector<std::uint8_t>(31, 254));
}

std::function<void(const Outputs&)> flag(std::uint8_t value) {
    return [value](const Outputs& o) { EXPECT_EQ(o.flag, value); };
}

auto setOne(std::uint8_t nr, std::uint8_t angle, std::uint8_t speed) {
    return [=](Outputs&) { return setServo_uart(nr, angle, speed); };
}
auto setConf(std::uint8_t nr, std::uint8_t min, std::uint8_t max) {
    return [=](Outputs&) { return setConfigServo_uart(nr, min, max); };
}
auto getOne(std::uint8_t nr) {
    return [=](Outputs& o) { return getServo_uart(nr, &o.a, &o.b); };
}
auto getConf(std::uint8_t nr) {
    return [=](Outputs& o) { return getConfigServo_uart(nr, &o.a, &o.b); };
}
// mutable makes the captured copies writable, so that data() gives non-const pointers. The count
// comes from angles, so both lists need the same length.
auto setAll(std::vector<std::uint8_t> angles, std::vector<std::uint8_t> speeds) {
    return [=](Outputs&) mutable {
        return setServos_uart(angles.data(), speeds.data(), std::uint8_t(angles.size()));
    };
}
auto getAll(std::uint8_t n) {
    return [=](Outputs& o) { return getServos_uart(o.angles.data(), o.speeds.data(), n); };
}
auto motion() {
    return [](Outputs& o) { return isNotInMotion_uart(&o.flag); };
}

// 31 servos whose angles and inverted speeds all have three digits: the longest exchanges.
std::vector<std::uint8_t> angles31() {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < 31; ++i) {
        v.push_back(std::uint8_t(200 + i));
    }
    return v;
}
std::vector<std::uint8_t> speeds31() {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < 31; ++i) {
        v.push_back(std::uint8_t(i)); // travels as 254 - i
    }
    return v;
}
// 31 angles followed by 31 inverted speeds, 62 fields of 4 characters and a newline: 249 bytes. It
// serves both as the body of the setter's request and as the getter's reply.
std::string fields31() {
    std::string text;
    for (int i = 0; i < 31; ++i) {
        text += std::to_string(200 + i) + ";";
    }
    for (int i = 0; i < 31; ++i) {
        text += std::to_string(254 - i) + ";";
    }
    return text + "\n";
}

// Fields decode digit by digit, modulo 256: 300 gives 44. A carriage return counts as 13 - 48 =
// -35, so "12\r" gives 120 - 35 = 85. A run of ones stays at 199 from the eighth digit on, because
// 1991 mod 256 is 199 again; 17 and 249 ones thus decode alike. A raw speed of 255 becomes 254 -
// 255 = -1, stored as 255. A reply area has 4 bytes a field and one for the newline: 9 for one
// servo, 17 for two.
const WireCase kCases[] = {
    {"SetOne", setOne(2, 120, 10), "q2;120;244;\n", "k\n", SERVO_OK, nullptr},
    {"SetOneLongest", setOne(255, 254, 0), "q255;254;254;\n", "k\n", SERVO_OK, nullptr},
    {"SetOneZeros", setOne(0, 0, 254), "q0;0;0;\n", "k\n", SERVO_OK, nullptr},
    {"SetConfNotInverted", setConf(1, 10, 200), "w1;10;200;\n", "k\n", SERVO_OK, nullptr},
    {"SetAll", setAll({10, 20}, {0, 254}), "s10;20;254;0;\n", "k\n", SERVO_OK, nullptr},
    {"SetAllNone", setAll({}, {}), "s\n", "k\n", SERVO_OK, nullptr},
    {"SetAll31", setAll(angles31(), speeds31()), "s" + fields31(), "k\n", SERVO_OK, nullptr},
    {"GetOne", getOne(3), "h3;\n", "120;244;\n", SERVO_OK, pair(120, 10)},
    {"GetOneLastFieldByNewline", getOne(3), "h3;\n", "120;244\n", SERVO_OK, pair(120, 10)},
    {"GetOneShortReply", getOne(3), "h3;\n", "120\n", SERVO_OK, pair(120, 254)},
    {"GetOneWraps", getOne(3), "h3;\n", "300;244;\n", SERVO_OK, pair(44, 10)},
    {"GetOneCarriageReturnIsADigit", getOne(3), "h3;\n", "12\r\n", SERVO_OK, pair(85, 254)},
    {"GetOneRawSpeed255", getOne(0), "h0;\n", "7;255;\n", SERVO_OK, pair(7, 255)},
    // The area fills without a newline: the second field runs to its end (24499 mod 256 is
    // 179, inverted 75).
    {"GetOneFullAreaNoNewline", getOne(3), "h3;\n", "120;24499", SERVO_OK, pair(120, 75)},
    {"GetConf", getConf(3), "r3;\n", "10;200;\n", SERVO_OK, pair(10, 200)},
    {"GetAll", getAll(2), "g\n", "10;20;254;0;\n", SERVO_OK, all({10, 20}, {0, 254})},
    {"GetAllShortReply", getAll(5), "g\n", "1;2\n", SERVO_OK,
     all({1, 2, 0, 0, 0}, {254, 254, 254, 254, 254})},
    // 17 ones fill the area of two servos; the fields after it decode as 0.
    {"GetAllFullAreaNoNewline", getAll(2), "g\n", std::string(17, '1'), SERVO_OK,
     all({199, 0}, {254, 254})},
    // The largest area, full without a newline: the 61 fields after the first lie beyond it.
    {"GetAll31FullAreaNoNewline", getAll(31), "g\n", std::string(249, '1'), SERVO_OK,
     all31First(199)},
    {"GetAll31", getAll(31), "g\n", fields31(), SERVO_OK, all(angles31(), speeds31())},
    {"GetAllNone", getAll(0), "g\n", "5;5;\n", SERVO_OK, nullptr},
    {"AtRest", motion(), "m\n", "1\n", SERVO_OK, flag(1)},
    {"Moving", motion(), "m\n", "0\n", SERVO_OK, flag(0)},
    {"MotionUnknownLeavesFlag", motion(), "m\n", "x\n", SERVO_OK, nullptr},
    // Acknowledgements other than "k\n".
    {"AckWithCarriageReturn", setOne(2, 120, 10), "q2;120;244;\n", "k\r\n", SERVO_ERR_WRITE,
     nullptr},
    {"AckLoneNewline", setOne(2, 120, 10), "q2;120;244;\n", "\n", SERVO_ERR_WRITE, nullptr},
    {"AckUpperCase", setConf(1, 10, 200), "w1;10;200;\n", "K\n", SERVO_ERR_WRITE, nullptr},
    {"AckDoubled", setAll({1}, {1}), "s1;253;\n", "kk", SERVO_ERR_WRITE, nullptr},
    {"AckReversed", setOne(0, 0, 0), "q0;0;254;\n", "\nk", SERVO_ERR_WRITE, nullptr},
};

class Wire : public ::testing::TestWithParam<WireCase> {
  protected:
    void SetUp() override {
        // Binding comes before the call under test, since each operation opens the port itself,
        // through the index chosen here.
        peer_.bindPort(0);
        setComport(0);
    }
    PtyPeer peer_;
};

TEST_P(Wire, RequestAndDecodedReply) {
    const WireCase& c = GetParam();
    Outputs outputs;
    const auto result = exchangeWith(peer_, c.reply, [&] { return c.call(outputs); });
    EXPECT_EQ(result.request, c.request);
    // The codes are single bytes, which gtest would print as characters.
    EXPECT_EQ(int(result.code), int(c.code));
    // An empty check means that nothing may have been written, as for setters, wrong
    // acknowledgements and a motion reply that is neither 0 nor 1.
    if (c.check) {
        c.check(outputs);
    } else {
        untouched(outputs);
    }
}

// gtest needs these names to be unique and made of letters, digits or underscores, so a new case
// in the table must follow that.
INSTANTIATE_TEST_SUITE_P(Cases, Wire, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
