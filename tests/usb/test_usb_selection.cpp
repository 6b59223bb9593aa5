// Choosing one of several controllers with KINOVEX_USB_SERIAL, over the scripted libusb stand-in:
// which controller a USB operation reaches, for each pattern and bus layout.
#include "KinovexLib.h"
#include "exported.h"
#include "fake_libusb.h"
#include "operations.h"
#include "usb_identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using fakeusb::controller;

constexpr int kAttempts = 30;
constexpr char kVariable[] = "KINOVEX_USB_SERIAL";

// A controller whose serial-number string fails to read both ways (simple read and fallback).
fakeusb::Device unreadableSerial() {
    fakeusb::Device d = controller("X9");
    d.stringErrors[d.iSerialNumber] = -EIO;
    d.rawStrings.erase(d.iSerialNumber);
    return d;
}

// Same IDs, another maker: discovery must pass over it whatever its serial number.
fakeusb::Device lookalike(const std::string& serial) {
    return fakeusb::makeDevice(KINOVEX_USB_VID, KINOVEX_USB_PID, "other.maker",
                               KINOVEX_USB_PRODUCT_STRING, serial);
}

void setVariable(const std::optional<std::string>& value) {
    if (value) {
        ::setenv(kVariable, value->c_str(), 1);
    } else {
        ::unsetenv(kVariable);
    }
}

using Place = std::pair<int, int>; // bus, position on it

// The place of the device every vendor request went to; (-1, -1) when there was none. Discovery's
// own string-descriptor requests are standard ones and do not count.
Place reached() {
    std::vector<fakeusb::ControlCall> vendor;
    for (const auto& call : fakeusb::controlCalls()) {
        if ((call.requesttype & USB_TYPE_VENDOR) != 0) {
            vendor.push_back(call);
        }
    }
    if (vendor.empty()) {
        return {-1, -1};
    }
    for (const auto& call : vendor) {
        EXPECT_EQ(call.bus, vendor.front().bus);
        EXPECT_EQ(call.device, vendor.front().device);
    }
    return {vendor.front().bus, vendor.front().device};
}

class Selection : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeusb::reset();
        ::unsetenv(kVariable);
    }
    void TearDown() override {
        ::unsetenv(kVariable);
        EXPECT_EQ(fakeusb::openHandles(), 0) << "a device handle was left open";
        EXPECT_EQ(fakeusb::badHandleUses(), 0);
    }
};

const std::vector<fakeusb::Bus> kTwo = {{controller("A1"), controller("B2")}};
const std::vector<fakeusb::Bus> kThree = {{controller("A1"), controller("B2")}, {controller("C3")}};
const std::vector<fakeusb::Bus> kFirstUnreadable = {{unreadableSerial(), controller("B2")}};
const std::vector<fakeusb::Bus> kLookalikeFirst = {{lookalike("B2")}, {controller("B2")}};

struct Case {
    std::string name;
    std::vector<fakeusb::Bus> buses;
    std::optional<std::string> variable; // nullopt: unset
    Place expected;                      // (-1, -1): not found
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SelectionCases : public Selection, public ::testing::WithParamInterface<Case> {};

// clang-format off
const Case kCases[] = {
    {"TwoUnsetTakesTheFirst",           kTwo,   std::nullopt, {0, 0}},
    {"TwoEmptyTakesTheFirst",           kTwo,   "",           {0, 0}},
    {"TwoExactFirst",                   kTwo,   "A1",         {0, 0}},
    {"TwoExactSecond",                  kTwo,   "B2",         {0, 1}},
    {"TwoStarSelectsTheSecond",         kTwo,   "B*",         {0, 1}},
    {"TwoBothMatchFirstInBusOrderWins", kTwo,   "[AB]?",      {0, 0}},
    {"TwoNoneMatches",                  kTwo,   "C*",         {-1, -1}},
    {"TwoCaseCounts",                   kTwo,   "b2",         {-1, -1}},
    {"TwoWholeStringOnly",              kTwo,   "B",          {-1, -1}},
    {"ThreeUnsetTakesTheFirst",         kThree, std::nullopt, {0, 0}},
    {"ThreeOnTheSecondBus",             kThree, "C3",         {1, 0}},
    {"ThreeQuestionMark",               kThree, "?2",         {0, 1}},
    {"ThreeNegatedClass",               kThree, "[^A]*",      {0, 1}},
    {"ThreeBothOfTwoOnTheSecondBusLast",kThree, "[C-Z]3",     {1, 0}},
    {"ThreeNoneMatches",                kThree, "D4",         {-1, -1}},
    // An unreadable serial number reads as "": only a pattern matching "" picks that controller.
    {"UnreadableUnsetStillFirst",       kFirstUnreadable, std::nullopt, {0, 0}},
    {"UnreadableStarMatchesEmpty",      kFirstUnreadable, "*",          {0, 0}},
    {"UnreadableSkippedByNonEmpty",     kFirstUnreadable, "?*",         {0, 1}},
    {"UnreadableNotItsRealSerial",      kFirstUnreadable, "X9",         {-1, -1}},
    // The serial number alone does not make a controller.
    {"LookalikeWithTheSerialPassedOver",kLookalikeFirst, "B2",          {1, 0}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Patterns, SelectionCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST_P(SelectionCases, SetServoReachesTheChosenController) {
    const Case& c = GetParam();
    fakeusb::setBuses(c.buses);
    setVariable(c.variable);

    const std::uint8_t result = setServo_usb(2, 120, 10);

    EXPECT_EQ(reached(), c.expected);
    if (c.expected.first >= 0) {
        EXPECT_EQ(result, SERVO_OK);
        EXPECT_EQ(fakeusb::rescanCount(), 1);
    } else {
        // Not found costs the usual 30 discovery attempts, and no transfer is made.
        EXPECT_EQ(result, SERVO_ERR_OPEN);
        EXPECT_EQ(fakeusb::rescanCount(), kAttempts);
    }
}

// Every operation goes through the same selection; the at-rest query is the one without retries.
TEST_F(Selection, EveryOperationHonoursThePattern) {
    for (const auto& op : kinovex::test::operationsOver(kinovex::test::kUsb)) {
        SCOPED_TRACE(op.name);
        fakeusb::reset();
        fakeusb::setBuses(kThree);
        setVariable("C3");
        kinovex::test::Outputs out;
        EXPECT_EQ(op.call(out), SERVO_OK);
        EXPECT_EQ(reached(), Place(1, 0));
    }
}

// The variable is read on every operation: a program switches controllers between two calls.
TEST_F(Selection, VariableChangedBetweenCallsOfOneProcess) {
    fakeusb::setBuses(kTwo);
    // clang-format off
    const std::vector<std::pair<std::optional<std::string>, Place>> steps = {
        {"A1",         {0, 0}},
        {"B2",         {0, 1}},
        {std::nullopt, {0, 0}},
        {"B*",         {0, 1}},
        {"",           {0, 0}},
    };
    // clang-format on
    for (const auto& [variable, expected] : steps) {
        SCOPED_TRACE(variable.value_or("(unset)"));
        fakeusb::reset();
        fakeusb::setBuses(kTwo);
        setVariable(variable);
        EXPECT_EQ(setServo_usb(0, 90, 10), SERVO_OK);
        EXPECT_EQ(reached(), expected);
    }
}

// Discovery's own distinction survives: a pattern that matches none of the controllers present
// ends in not-found, one whose only match cannot be opened in an access failure.
TEST_F(Selection, OpenDeviceReportsWhyNothingWasOpened) {
    fakeusb::Bus bus = {controller("A1"), controller("B2")};
    bus[1].openable = false;
    fakeusb::setBuses({bus});

    setVariable("C3");
    usb_dev_handle* handle = nullptr;
    EXPECT_EQ(openDevice_usb(&handle), DEVICE_ERR_ACCESS) << "the last candidate failed to open";
    EXPECT_EQ(handle, nullptr);

    fakeusb::reset();
    fakeusb::setBuses({{controller("A1"), controller("B2")}});
    EXPECT_EQ(openDevice_usb(&handle), DEVICE_ERR_NOT_FOUND);
    EXPECT_EQ(handle, nullptr);

    setVariable("A1");
    ASSERT_EQ(openDevice_usb(&handle), DEVICE_OK);
    ASSERT_NE(handle, nullptr);
    usb_close(handle);
}

} // namespace
