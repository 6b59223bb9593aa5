// libkinovex-ext's controller kept open, over the scripted libusb stand-in: every operation puts
// the library's own bytes on the wire and gives its outputs and codes, after one walk of the
// buses instead of one per request; an unplugged controller is given up at once.
#include "fake_libusb.h"
#include "kinovex_ext.h"
#include "operations.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

namespace {

using kinovex::test::Operation;
using kinovex::test::operationsOver;
using kinovex::test::Outputs;

// The table's rows call plain functions: these reach the controller the test opened.
kinovex_usb* g_controller = nullptr;

// Entries are matched to the transport's members by position, so their order is fixed. The lambdas
// capture nothing and read g_controller only when called, so the table can exist before a test has
// opened a controller.
const kinovex::test::Transport kKeptOpen = {
    [](std::uint8_t s, std::uint8_t a, std::uint8_t v) {
        return kinovex_usb_set_servo(g_controller, s, a, v);
    },
    [](std::uint8_t s, std::uint8_t* a, std::uint8_t* v) {
        return kinovex_usb_get_servo(g_controller, s, a, v);
    },
    [](std::uint8_t* a, std::uint8_t* v, std::uint8_t n) {
        return kinovex_usb_set_servos(g_controller, a, v, n);
    },
    [](std::uint8_t* a, std::uint8_t* v, std::uint8_t n) {
        return kinovex_usb_get_servos(g_controller, a, v, n);
    },
    [](std::uint8_t s, std::uint8_t lo, std::uint8_t hi) {
        return kinovex_usb_set_config_servo(g_controller, s, lo, hi);
    },
    [](std::uint8_t s, std::uint8_t* lo, std::uint8_t* hi) {
        return kinovex_usb_get_config_servo(g_controller, s, lo, hi);
    },
    [](std::uint8_t* flag) { return kinovex_usb_is_not_in_motion(g_controller, flag); },
};

// A vendor request as it travelled, without the handle it went on.
using Wire = std::tuple<int, int, int, int, std::vector<std::uint8_t>, int, int>;

std::vector<Wire> vendorRequests() {
    std::vector<Wire> wire;
    for (const fakeusb::ControlCall& c : fakeusb::controlCalls()) {
        // Bits 5 and 6 of a USB request type hold its kind, and 0x40 there means vendor. Both
        // directions pass, since 0x40 and 0xC0 each give 0x40 under the mask, while a standard
        // request such as 0x80 gives 0 and is left out.
        if ((c.requesttype & 0x60) == 0x40) {
            wire.emplace_back(c.requesttype, c.request, c.value, c.index, c.out, c.size, c.timeout);
        }
    }
    return wire;
}

// Readings answer with bytes of their own, so that the outputs show what was decoded.
void answerReadings() {
    fakeusb::setControlResponder([](const fakeusb::ControlCall& c) {
        // Bit 7 clear means host to device: there is nothing to return, so the whole length is
        // reported as transferred.
        if ((c.requesttype & 0x80) == 0) {
            return fakeusb::ControlResult::ok(c.size);
        }
        std::vector<std::uint8_t> in;
        for (int i = 0; i < c.size; ++i) {
            // The bytes run 40, 43, 46 and so on, so a swapped or shifted output differs from the
            // right one. The cast wraps from i = 72, where 40 + 216 gives 0.
            in.push_back(static_cast<std::uint8_t>(40 + 3 * i));
        }
        return fakeusb::ControlResult::reply(in);
    });
}

class KeptOpen : public ::testing::TestWithParam<std::size_t> {
  protected:
    // Only plugs the controller in. Each test opens it itself, because the point at which the bus
    // is walked is part of what is checked.
    void SetUp() override { fakeusb::plugInController(); }
    // Closing comes before the handle count, which would otherwise include the controller still
    // held. Clearing the global keeps the next test from reaching a closed handle.
    void TearDown() override {
        kinovex_usb_close(g_controller);
        g_controller = nullptr;
        EXPECT_EQ(fakeusb::openHandles(), 0) << "a handle was left open";
        EXPECT_EQ(fakeusb::badHandleUses(), 0);
    }
    // By value: the table is made anew on every call.
    Operation library() const { return operationsOver(kinovex::test::kUsb)[GetParam()]; }
    // Takes the same row index as library(), so the two are one operation over different
    // transports.
    Operation keptOpen() const { return operationsOver(kKeptOpen)[GetParam()]; }
    // A failed ASSERT leaves only this helper; the test body that called it goes on.
    void open() {
        ASSERT_EQ(kinovex_usb_open(nullptr, &g_controller), SERVO_OK);
        ASSERT_NE(g_controller, nullptr);
    }
};

TEST_P(KeptOpen, SendsTheLibrarysRequestsAfterOneWalk) {
    constexpr int kCalls = 3;
    answerReadings();
    Outputs byLibrary;
    std::uint8_t libraryCode = 0xEE;
    for (int i = 0; i < kCalls; ++i) {
        libraryCode = library().call(byLibrary);
    }
    const std::vector<Wire> libraryWire = vendorRequests();
    EXPECT_EQ(fakeusb::rescanCount(), kCalls);

    fakeusb::plugInController();
    answerReadings();
    // Follows the second plugInController(), so the single walk expected below is the one made by
    // this open.
    open();
    Outputs kept;
    std::uint8_t keptCode = 0xEE;
    for (int i = 0; i < kCalls; ++i) {
        keptCode = keptOpen().call(kept);
    }
    EXPECT_EQ(keptCode, libraryCode);
    // Without this, two runs that failed alike would pass as equal.
    EXPECT_EQ(libraryCode, SERVO_OK);
    EXPECT_EQ(vendorRequests(), libraryWire);
    EXPECT_EQ(fakeusb::rescanCount(), 1) << "one walk for the open, none per request";
    EXPECT_EQ(fakeusb::openHandles(), 1);
    EXPECT_EQ(kept.a, byLibrary.a);
    EXPECT_EQ(kept.b, byLibrary.b);
    EXPECT_EQ(kept.flag, byLibrary.flag);
    EXPECT_EQ(kept.angles, byLibrary.angles);
    EXPECT_EQ(kept.speeds, byLibrary.speeds);
    EXPECT_EQ(kinovex_usb_present(g_controller), 1);
}

TEST_P(KeptOpen, StallsAreRetriedAsTheLibraryRetriesThem) {
    open();
    // Taken after the open, so that only the operation's own attempts are counted.
    const std::size_t before = fakeusb::controlCalls().size();
    // -EPIPE is how libusb reports a stalled request: the device refused it but is still there, so
    // the handle must stay usable.
    fakeusb::setControlResponder(
        [](const fakeusb::ControlCall&) { return fakeusb::ControlResult::fail(-EPIPE); });
    Outputs out;
    EXPECT_EQ(keptOpen().call(out), keptOpen().failure);
    EXPECT_EQ(fakeusb::controlCalls().size() - before,
              static_cast<std::size_t>(keptOpen().usbAttempts));
    EXPECT_EQ(out.a, kinovex::test::kUntouched);
    EXPECT_EQ(out.angles, Outputs().angles);
    EXPECT_EQ(kinovex_usb_present(g_controller), 1);

    fakeusb::setControlResponder(nullptr);
    EXPECT_EQ(keptOpen().call(out), SERVO_OK) << "the same handle works again";
}

TEST_P(KeptOpen, AnUnpluggedControllerIsGivenUpAtOnce) {
    open();
    // The device leaves the buses during the first request itself, so the handle was good until
    // then.
    fakeusb::setControlResponder([](const fakeusb::ControlCall&) {
        fakeusb::buses().clear();
        return fakeusb::ControlResult::fail(-ENODEV);
    });
    const std::size_t before = fakeusb::controlCalls().size();
    Outputs out;
    EXPECT_EQ(keptOpen().call(out), SERVO_ERR_OPEN);
    EXPECT_EQ(fakeusb::controlCalls().size() - before, 1u) << "no retries on a device gone";
    // The 'm' operation writes 0 to its flag even when it fails; the others leave the flag as it
    // was.
    EXPECT_EQ(out.flag, keptOpen().request == 'm' ? 0 : kinovex::test::kUntouched);
    EXPECT_EQ(kinovex_usb_present(g_controller), 0);

    // Plugged in again, it is a new device: this handle stays given up.
    fakeusb::setControlResponder(nullptr);
    fakeusb::setBuses({{fakeusb::controller()}});
    EXPECT_EQ(keptOpen().call(out), SERVO_ERR_OPEN);
    // The count has not moved since the failure, so the second call was refused without a request
    // being sent.
    EXPECT_EQ(fakeusb::controlCalls().size() - before, 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, KeptOpen,
                         ::testing::Range<std::size_t>(0, operationsOver(kKeptOpen).size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(operationsOver(kKeptOpen)[info.param].name);
                         });

// For tests that arrange their own buses or open with a pattern; the handle belongs to the fixture
// instead of the global that the table uses.
class KeptOpenController : public ::testing::Test {
  protected:
    void TearDown() override {
        kinovex_usb_close(controller_);
        EXPECT_EQ(fakeusb::openHandles(), 0);
        EXPECT_EQ(fakeusb::badHandleUses(), 0);
    }
    kinovex_usb* controller_ = nullptr;
};

TEST_F(KeptOpenController, OpensTheControllerThePatternPicks) {
    fakeusb::setBuses({{fakeusb::controller("A1"), fakeusb::controller("B2")}});
    ASSERT_EQ(kinovex_usb_open("B*", &controller_), SERVO_OK);
    std::uint8_t angles[2] = {1, 2}, speeds[2] = {3, 4};
    ASSERT_EQ(kinovex_usb_set_servos(controller_, angles, speeds, 2), SERVO_OK);
    EXPECT_EQ(fakeusb::controlCalls().back().device, 1) << "the second controller, B2";
}

TEST_F(KeptOpenController, NoControllerMeansTheLibrarysWalksAndNoHandle) {
    fakeusb::setBuses({{fakeusb::controller("A1")}});
    // Lends its address as a non-null start value, so a failed open has to overwrite the pointer
    // to pass. Keeping it out of controller_ means TearDown never closes it.
    int sentinel = 0;
    auto* none = reinterpret_cast<kinovex_usb*>(&sentinel); // must come back null
    EXPECT_EQ(kinovex_usb_open("B*", &none), SERVO_ERR_OPEN);
    EXPECT_EQ(none, nullptr);
    // A pattern that matches nothing does not end the search early: the buses are walked 30 times
    // before the open fails.
    EXPECT_EQ(fakeusb::rescanCount(), 30);
}

TEST_F(KeptOpenController, RefusedValuesAndNoControllerSendNothing) {
    fakeusb::plugInController();
    ASSERT_EQ(kinovex_usb_open(nullptr, &controller_), SERVO_OK);
    const std::size_t before = fakeusb::controlCalls().size();
    // Only the last speed is out of range, so the count below shows that the whole array is
    // checked before the first servo's values go out.
    std::uint8_t angles[2] = {10, 20}, speeds[2] = {5, 255};
    EXPECT_EQ(kinovex_usb_set_servos(controller_, angles, speeds, 2), SERVO_ERR_RANGE);
    EXPECT_EQ(kinovex_usb_set_servo(controller_, 0, 255, 0), SERVO_ERR_RANGE);
    EXPECT_EQ(kinovex_usb_set_config_servo(controller_, 0, 0, 255), SERVO_ERR_RANGE);
    EXPECT_EQ(fakeusb::controlCalls().size(), before);

    std::uint8_t flag = 7;
    // The angles double as speeds because 10 and 20 are valid as both; the refusal can then come
    // only from the null controller.
    EXPECT_EQ(kinovex_usb_set_servos(nullptr, angles, angles, 2), SERVO_ERR_OPEN);
    EXPECT_EQ(kinovex_usb_is_not_in_motion(nullptr, &flag), SERVO_ERR_OPEN);
    // Was 7 before the call: the flag is cleared even without a controller.
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(kinovex_usb_present(nullptr), 0);
    // Closing null must do nothing, as TearDown does just that when a test's open has failed.
    kinovex_usb_close(nullptr);
}

} // namespace
