// The USB transport against the scripted libusb stand-in: the setup packet and data stage of every
// request, the retry and pause rules, and what the outputs hold after each outcome.
#include "KinovexLib.h"
#include "exported.h"
#include "fake_clock.h"
#include "fake_libusb.h"
#include "operations.h"
#include "usb_identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The pause after a failed attempt. The fake clock records it instead of waiting.
constexpr unsigned kPauseMs = 20;
// The fake clock's call times are in microseconds, so the 20 ms pause becomes 20000 here for
// comparing gaps between transfers.
constexpr std::int64_t kPauseUs = kPauseMs * 1000;

// Builds the exact sleep list expected of the fake clock: pauses(2) is {20, 20}, and pauses(0) is
// empty, which is how a test demands that no pause happened at all.
std::vector<unsigned> pauses(int count) {
    return std::vector<unsigned>(static_cast<std::size_t>(count), kPauseMs);
}

constexpr std::uint8_t kSentinel = 0x5A;
// The callers' output areas, preset to a sentinel before every test.
struct Outputs {
    std::uint8_t a, b, flag;
    // Both are empty until reset() sizes them, so their data() pointers are only usable by calls
    // made after SetUp has run.
    Bytes angles, speeds;
    // 130 is the largest servo count in the request table, so even that call writes within the
    // arrays; assign() also restores the size, whatever a former test left.
    void reset() {
        a = b = flag = kSentinel;
        angles.assign(130, kSentinel);
        speeds.assign(130, kSentinel);
    }
};
// At namespace scope because the table's lambdas capture nothing and are created before any
// fixture object exists; they look this object up only when they run inside a test.
Outputs out;

class UsbTransport : public ::testing::Test {
  protected:
    void SetUp() override;
    // Runs after the failing paths too, so each test on this fixture also proves that an operation
    // which gave up still closed what it had opened.
    void TearDown() override {
        EXPECT_EQ(fakeusb::openHandles(), 0) << "a device handle was left open";
        EXPECT_EQ(fakeusb::badHandleUses(), 0);
    }
};

// Gives each test a controller to find and fresh outputs. Tests that need another bus layout
// replace or alter this one in their own body.
void UsbTransport::SetUp() {
    fakeusb::plugInController();
    out.reset();
}

using kinovex::test::Operation;

// The outputs as a failure left them: untouched, except the at-rest flag, which is cleared
// before the device is opened.
void expectOutputsAfterFailure(const Operation& op, const kinovex::test::Outputs& o) {
    // A second default-constructed object serves as the reference, so the comparison holds
    // whatever preset values the shared Outputs type uses.
    const kinovex::test::Outputs untouched;
    EXPECT_EQ(o.a, untouched.a);
    EXPECT_EQ(o.b, untouched.b);
    EXPECT_EQ(o.angles, untouched.angles);
    EXPECT_EQ(o.speeds, untouched.speeds);
    EXPECT_EQ(o.flag, op.request == 'm' ? 0 : untouched.flag);
}

// --- The request table -------------------------------------------------------------------------

struct Request {
    // Also becomes the suffix of the generated test name, so it must be unique and hold only
    // characters GoogleTest accepts there.
    std::string name;
    std::function<std::uint8_t()> call;
    // For requesttype, 0x40 is a vendor request towards the device and 0xC0 one that reads from
    // it. The size is the length after wrapping to one byte, not the caller's count times two.
    int requesttype, request, value, size;
    Bytes data;  // the data stage sent (setters)
    Bytes reply; // the controller's answer (getters)
    // Defaults to doing nothing, so setter rows, which have no outputs to inspect, can leave it
    // out.
    std::function<void()> check = [] {};
};

Bytes iota(int n, std::uint8_t first) {
    Bytes v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Evaluated when the suite is instantiated, before the tests run. It only stores the calls; none
// reaches the transport until a test body invokes it.
std::vector<Request> requests() {
    // Caller-side arrays for the all-servo cases, kept alive for the whole test.
    static Bytes angles5 = {10, 20, 30, 40, 50}, speeds5 = {0, 1, 127, 200, 254};
    // Angles run 0 to 129 and speeds 100 to 229, so neither wraps and every speed can be
    // subtracted from 254 without going below zero.
    static Bytes angles = iota(130, 0), speeds = iota(130, 100);

    // Wire layout for several servos: all angles, then all speeds as 254 - s, here {10, 20, 30,
    // 40, 50, 254, 253, 127, 54, 0}. Inverting twice gives the original back, so the same bytes
    // serve as the setter's data and as the getter's reply.
    Bytes five = angles5;
    for (auto s : speeds5) {
        five.push_back(static_cast<std::uint8_t>(254 - s));
    }
    // 127 servos is the largest count whose two bytes each fit the one-byte length: 2 * 127 = 254.
    // The speed half runs from 254 - 100 = 154 down to 254 - 226 = 28.
    Bytes first127(angles.begin(), angles.begin() + 127);
    for (int i = 0; i < 127; ++i) {
        first127.push_back(static_cast<std::uint8_t>(254 - speeds[i]));
    }

    // Each row: name and call; then the setup packet (type, request, wValue, wLength), the data
    // stage sent, the controller's reply, and what the outputs must hold afterwards.
    // clang-format off
    return {
        {"setServoInvertsSpeed",      [] { return setServo_usb(2, 120, 10); },
         0x40, 'q', 0,   3,   {2, 120, 244}, {}},
        {"setConfigServoNotInverted", [] { return setConfigServo_usb(1, 20, 200); },
         0x40, 'w', 0,   3,   {1, 20, 200},  {}},
        {"getServoInvertsSpeedBack",  [] { return getServo_usb(3, &out.a, &out.b); },
         0xC0, 'h', 3,   2,   {},            {90, 244},
         [] { EXPECT_EQ(out.a, 90); EXPECT_EQ(out.b, 10); }},
        {"getServoRawSpeed255",       [] { return getServo_usb(255, &out.a, &out.b); },
         0xC0, 'h', 255, 2,   {},            {255, 255},
         [] { EXPECT_EQ(out.a, 255); EXPECT_EQ(out.b, 255); }},
        {"getConfigServoNotInverted", [] { return getConfigServo_usb(7, &out.a, &out.b); },
         0xC0, 'r', 7,   2,   {},            {20, 200},
         [] { EXPECT_EQ(out.a, 20); EXPECT_EQ(out.b, 200); }},
        {"isNotInMotionStoresFlag",   [] { return isNotInMotion_usb(&out.flag); },
         0xC0, 'm', 0,   1,   {},            {3},
         [] { EXPECT_EQ(out.flag, 3); }},
        {"setServosFive",             [] { return setServos_usb(angles5.data(), speeds5.data(), 5); },
         0x40, 's', 0,   10,  five,          {}},
        {"setServosNone",             [] { return setServos_usb(angles.data(), speeds.data(), 0); },
         0x40, 's', 0,   0,   {},            {}},
        {"setServos127",              [] { return setServos_usb(angles.data(), speeds.data(), 127); },
         0x40, 's', 0,   254, first127,      {}},
        // The one-byte length wraps: 256 bytes of 128 servos travel as none, 260 of 130 as 4.
        {"setServos128",              [] { return setServos_usb(angles.data(), speeds.data(), 128); },
         0x40, 's', 0,   0,   {},            {}},
        {"setServos130",              [] { return setServos_usb(angles.data(), speeds.data(), 130); },
         0x40, 's', 0,   4,   {0, 1, 2, 3},  {}},
        {"getServosFive",             [] { return getServos_usb(out.angles.data(), out.speeds.data(), 5); },
         0xC0, 'g', 0,   10,  {},            five,
         [] {
             EXPECT_EQ(Bytes(out.angles.begin(), out.angles.begin() + 5), angles5);
             EXPECT_EQ(Bytes(out.speeds.begin(), out.speeds.begin() + 5), speeds5);
             EXPECT_EQ(out.angles[5], kSentinel) << "wrote past the count";
         }},
        // Bytes the controller did not send read as zero: angle 0, speed 254.
        {"getServos130",              [] { return getServos_usb(out.angles.data(), out.speeds.data(), 130); },
         0xC0, 'g', 0,   4,   {},            {11, 12, 13, 14},
         [] {
             // Angles come first in the reply, so all four received bytes land there. The other
             // 126 angles and all 130 speeds decode from zero bytes, and 254 - 0 gives speed 254.
             EXPECT_EQ(Bytes(out.angles.begin(), out.angles.begin() + 4), (Bytes{11, 12, 13, 14}));
             EXPECT_EQ(Bytes(out.angles.begin() + 4, out.angles.end()), Bytes(126, 0));
             EXPECT_EQ(out.speeds, Bytes(130, 254));
         }},
        {"getServos128",              [] { return getServos_usb(out.angles.data(), out.speeds.data(), 128); },
         0xC0, 'g', 0,   0,   {},            {},
         [] {
             // 2 * 128 = 256 wraps to a length of 0, so nothing is requested, yet the call
             // succeeds and still overwrites all 128 entries of both arrays.
             EXPECT_EQ(Bytes(out.angles.begin(), out.angles.begin() + 128), Bytes(128, 0));
             EXPECT_EQ(Bytes(out.speeds.begin(), out.speeds.begin() + 128), Bytes(128, 254));
         }},
        {"getServoShortReply",        [] { return getServo_usb(0, &out.a, &out.b); },
         0xC0, 'h', 0,   2,   {},            {90},
         [] { EXPECT_EQ(out.a, 90); EXPECT_EQ(out.b, 254); }},
        {"isNotInMotionEmptyReply",   [] { return isNotInMotion_usb(&out.flag); },
         0xC0, 'm', 0,   1,   {},            {},
         [] { EXPECT_EQ(out.flag, 0); }},
    };
    // clang-format on
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Request;
// failures then show the row's name instead of a raw dump of the struct.
void PrintTo(const Request& r, std::ostream* os) {
    *os << r.name;
}

class UsbRequest : public UsbTransport, public ::testing::WithParamInterface<Request> {};

TEST_P(UsbRequest, SendsTheSetupPacketAndDataAndDecodesTheReply) {
    const Request& r = GetParam();
    // A setter's transfer reports the full length as sent, while a getter's hands back the row's
    // bytes, which may be fewer than requested in the short-reply rows.
    fakeusb::queueControlResults({r.requesttype == 0x40 ? fakeusb::ControlResult::ok(r.size)
                                                        : fakeusb::ControlResult::reply(r.reply)});

    ASSERT_EQ(r.call(), SERVO_OK);

    EXPECT_EQ(fakeusb::initCount(), 1);
    const auto& calls = fakeusb::controlCalls();
    // Stops the test before calls[0] is read if no transfer was made, and rules out a needless
    // retry after success.
    ASSERT_EQ(calls.size(), 1u);
    const auto& c = calls[0];
    EXPECT_EQ(c.requesttype, r.requesttype);
    EXPECT_EQ(c.request, r.request);
    EXPECT_EQ(c.value, r.value);
    EXPECT_EQ(c.index, 0);
    EXPECT_EQ(c.size, r.size);
    EXPECT_EQ(c.timeout, 10000);
    // Getter rows leave data empty, so for them this checks that no data stage was sent.
    EXPECT_EQ(c.out, r.data);
    r.check();
}

INSTANTIATE_TEST_SUITE_P(Table, UsbRequest, ::testing::ValuesIn(requests()),
                         [](const auto& info) { return info.param.name; });

// --- Retries, pauses and failures --------------------------------------------------------------

class UsbFailure : public UsbTransport, public ::testing::WithParamInterface<Operation> {};

TEST_P(UsbFailure, TransferThatAlwaysFailsIsRetriedOnOneHandleWithPauses) {
    const Operation& op = GetParam();
    // A responder answers however many transfers are made, so the attempt count below comes from
    // the transport's own limit and not from a queue running out.
    fakeusb::setControlResponder(
        [](const fakeusb::ControlCall&) { return fakeusb::ControlResult::fail(-EPIPE); });

    kinovex::test::Outputs o;
    EXPECT_EQ(op.call(o), op.failure);

    const auto& calls = fakeusb::controlCalls();
    ASSERT_EQ(static_cast<int>(calls.size()), op.usbAttempts);
    // One open and an unchanged handle show that a failed transfer is repeated without going back
    // to discovery.
    EXPECT_EQ(fakeusb::openCount(), 1);
    for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].handle, calls[0].handle);
        EXPECT_GE(calls[i].timeUs - calls[i - 1].timeUs, kPauseUs) << "attempt " << i;
    }
    // Every failed attempt, the last one included, is followed by a pause; the at-rest query makes
    // one attempt and no pause.
    EXPECT_EQ(fakeclock::sleeps(), pauses(op.usbAttempts > 1 ? op.usbAttempts : 0));
    expectOutputsAfterFailure(op, o);
}

TEST_P(UsbFailure, ControllerAbsentGivesOpenErrorAfterThirtyRescans) {
    const Operation& op = GetParam();
    // The IDs match but the vendor string does not, so discovery sees a device on every scan and
    // must still reject it.
    fakeusb::setBuses({{fakeusb::makeDevice(KINOVEX_USB_VID, KINOVEX_USB_PID, "other.vendor",
                                            KINOVEX_USB_PRODUCT_STRING)}});

    kinovex::test::Outputs o;
    EXPECT_EQ(op.call(o), SERVO_ERR_OPEN);

    EXPECT_EQ(fakeusb::rescanCount(), 30);
    EXPECT_TRUE(fakeusb::controlCalls().empty());
    // Discovery retries separately from transfers: even the at-rest query, with its single
    // transfer attempt, goes through 30 scans and 30 pauses here.
    EXPECT_EQ(fakeclock::sleeps(), pauses(30));
    expectOutputsAfterFailure(op, o);
}

TEST_P(UsbFailure, TransferFailingTwiceThenSucceeding) {
    const Operation& op = GetParam();
    // One queue serves every operation. The third result is long enough for the two-byte getter,
    // and its 214 is the wire form of speed 40, since 254 - 214 = 40.
    fakeusb::queueControlResults({fakeusb::ControlResult::fail(-ETIMEDOUT),
                                  fakeusb::ControlResult::fail(-EPIPE),
                                  fakeusb::ControlResult::reply({40, 214, 0, 0, 0, 0, 0, 0})});

    kinovex::test::Outputs o;
    const std::uint8_t rc = op.call(o);
    const auto& calls = fakeusb::controlCalls();
    // The at-rest query consumes only the first failure and gives up, with its flag already
    // cleared to 0.
    if (op.usbAttempts == 1) {
        EXPECT_EQ(rc, SERVO_ERR_READ);
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(o.flag, 0);
        return;
    }
    EXPECT_EQ(rc, SERVO_OK);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].handle, calls[0].handle);
    // Two failures lie between the first and third transfers, so at least 2 * 20000 = 40000
    // microseconds must have passed.
    EXPECT_GE(calls[2].timeUs - calls[0].timeUs, 2 * kPauseUs);
    EXPECT_EQ(fakeclock::sleeps(), pauses(2));
    if (op.request == 'h') {
        EXPECT_EQ(o.a, 40);
        EXPECT_EQ(o.b, 40);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, UsbFailure,
                         ::testing::ValuesIn(kinovex::test::operationsOver(kinovex::test::kUsb)),
                         [](const auto& info) { return info.param.name; });

TEST_F(UsbTransport, DeviceThatCannotBeOpenedCountsAsUnreachable) {
    fakeusb::buses()[0][0].openable = false;
    EXPECT_EQ(isNotInMotion_usb(&out.flag), SERVO_ERR_OPEN);
    EXPECT_EQ(out.flag, 0);
    // Checked before the direct openDevice_usb call below, whose own discovery could add to the
    // count. That call gives the specific access error, which the operation reports only as
    // SERVO_ERR_OPEN.
    EXPECT_EQ(fakeusb::rescanCount(), 30);
    usb_dev_handle* handle = nullptr;
    EXPECT_EQ(openDevice_usb(&handle), DEVICE_ERR_ACCESS);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(UsbTransport, ControllerPluggedInDuringDiscoveryIsFound) {
    // Plain auto makes a copy, so the controller's description survives the emptying of the buses
    // on the next line and can be put back by the hook.
    auto present = fakeusb::buses();
    fakeusb::setBuses({{}});
    fakeusb::setRescanHook([present](int scan) {
        if (scan == 5) {
            fakeusb::buses() = present;
        }
    });
    EXPECT_EQ(setServo_usb(0, 1, 2), SERVO_OK);
    // Exactly 5 shows that the scan that brings the controller in also finds it, and that scanning
    // stops there.
    EXPECT_EQ(fakeusb::rescanCount(), 5);
}

TEST_F(UsbTransport, OpenDeviceHandsTheHandleToTheCaller) {
    usb_dev_handle* handle = nullptr;
    ASSERT_EQ(openDevice_usb(&handle), DEVICE_OK);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(fakeusb::openHandles(), 1);
    // On success the handle belongs to the caller; without this close, TearDown would count it as
    // left open.
    usb_close(handle);
}

TEST_F(UsbTransport, EveryOperationInitialisesAndReleases) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(setServo_usb(1, 2, 3), SERVO_OK);
        ASSERT_EQ(getServo_usb(1, &out.a, &out.b), SERVO_OK);
    }
    // 20 rounds of two operations make 40 of each, so no handle is kept from one operation to the
    // next; TearDown confirms that each was released.
    EXPECT_EQ(fakeusb::initCount(), 40);
    EXPECT_EQ(fakeusb::openCount(), 40);
}

} // namespace
