// The public operations: which transport each call reaches, with which arguments, the range tests
// in front of it, and the outputs each code leaves. USB calls are seen in the scripted libusb
// stand-in, serial calls on a pseudo-terminal standing in for the controller.
#include "KinovexLib.h"
#include "exported.h"
#include "fake_libusb.h"
#include "pty_peer.h"
#include "usb_identity.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSentinel = 0x5A;

// Vendor requests the library made; the string-descriptor reads of discovery are left out.
std::vector<fakeusb::ControlCall> vendorCalls() {
    std::vector<fakeusb::ControlCall> calls;
    for (const auto& c : fakeusb::controlCalls()) {
        if ((c.requesttype & 0x60) == 0x40) {
            calls.push_back(c);
        }
    }
    return calls;
}

class PublicOps : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeusb::plugInController();
        peer_.bindPort(2);
        setUSB();
    }
    void TearDown() override {
        setUSB();
        setComport(0);
    }

    // Runs op over the serial line while the controller answers its request with reply; returns
    // what the host sent.
    std::string overSerial(const std::function<std::uint8_t()>& op, const std::string& reply,
                           std::uint8_t& code) {
        setUART(2);
        std::string sent;
        std::thread controller([&] {
            sent = peer_.readFor(2000);
            if (!sent.empty()) {
                peer_.write(reply);
            }
        });
        code = op();
        controller.join();
        return sent;
    }

    kinovex::test::PtyPeer peer_;
};

// One call of each operation as a table row: the USB request it must make and the serial request
// it must send, with arguments the transports would not invent (servo numbers above any real
// controller's, a count of 0).
struct Dispatch {
    const char* name;
    std::function<std::uint8_t()> call;
    int request;        // bRequest of the USB transfer
    int value;          // its wValue
    Bytes out;          // its data stage, for the setters
    const char* serial; // the serial request
    const char* serialReply;
};

std::uint8_t angles[2] = {10, 20};
std::uint8_t speeds[2] = {0, 254};
std::uint8_t a = kSentinel, b = kSentinel, flag = kSentinel;

std::vector<Dispatch> dispatchTable() {
    // clang-format off
    return {
        // name             call                                           USB: request value data
        //                                                                 serial: request, reply
        {"setServo",        [] { return setServo(200, 10, 20); },          'q', 0,   {200, 10, 234},
                                                                           "q200;10;234;\n", "k\n"},
        {"getServo",        [] { return getServo(201, &a, &b); },          'h', 201, {},
                                                                           "h201;\n", "1;2;\n"},
        {"setServos",       [] { return setServos(angles, speeds, 2); },   's', 0,   {10, 20, 254, 0},
                                                                           "s10;20;254;0;\n", "k\n"},
        {"setServos0",      [] { return setServos(angles, speeds, 0); },   's', 0,   {},
                                                                           "s\n", "k\n"},
        {"getServos0",      [] { return getServos(angles, speeds, 0); },   'g', 0,   {},
                                                                           "g\n", "\n"},
        {"setConfigServo",  [] { return setConfigServo(255, 20, 200); },   'w', 0,   {255, 20, 200},
                                                                           "w255;20;200;\n", "k\n"},
        {"getConfigServo",  [] { return getConfigServo(4, &a, &b); },      'r', 4,   {},
                                                                           "r4;\n", "1;2;\n"},
        {"isNotInMotion",   [] { return isNotInMotion(&flag); },           'm', 0,   {},
                                                                           "m\n", "1\n"},
    };
    // clang-format on
}

TEST_F(PublicOps, EachOperationReachesTheSelectedTransportWithItsArgumentsUnchanged) {
    for (const auto& d : dispatchTable()) {
        SCOPED_TRACE(d.name);

        setUSB();
        fakeusb::plugInController();
        EXPECT_EQ(d.call(), SERVO_OK);
        const auto calls = vendorCalls();
        ASSERT_EQ(calls.size(), 1U);
        EXPECT_EQ(calls[0].request, d.request);
        EXPECT_EQ(calls[0].value, d.value);
        if ((calls[0].requesttype & 0x80) == 0) {
            EXPECT_EQ(calls[0].out, d.out);
        }
        EXPECT_EQ(peer_.readFor(0), "") << "the serial line was used while USB was selected";

        std::uint8_t code = kSentinel;
        const int initsBefore = fakeusb::initCount();
        EXPECT_EQ(overSerial(d.call, d.serialReply, code), d.serial);
        EXPECT_EQ(code, SERVO_OK);
        EXPECT_EQ(fakeusb::initCount(), initsBefore) << "USB was used while serial was selected";
    }
}

TEST_F(PublicOps, GettersHandBackWhatTheTransportRead) {
    fakeusb::setControlResponder([](const fakeusb::ControlCall& c) {
        return c.request == 'm' ? fakeusb::ControlResult::reply({7})
                                : fakeusb::ControlResult::reply({90, 244});
    });
    std::uint8_t value = kSentinel, speed = kSentinel, at = kSentinel;
    EXPECT_EQ(getServo(3, &value, &speed), SERVO_OK);
    EXPECT_EQ(value, 90);
    EXPECT_EQ(speed, 10);
    EXPECT_EQ(getConfigServo(3, &value, &speed), SERVO_OK);
    EXPECT_EQ(value, 90);
    EXPECT_EQ(speed, 244);
    EXPECT_EQ(isNotInMotion(&at), SERVO_OK);
    EXPECT_EQ(at, 7) << "the controller's byte reaches the caller unchanged";

    std::uint8_t code = kSentinel;
    overSerial([&] { return getServo(3, &value, &speed); }, "120;244;\n", code);
    EXPECT_EQ(code, SERVO_OK);
    EXPECT_EQ(value, 120);
    EXPECT_EQ(speed, 10);
}

// The transports' failure codes come back unchanged. Each USB row waits out its retries (600 ms).
TEST_F(PublicOps, TransportCodesPassThroughUnchanged) {
    std::uint8_t value = kSentinel, speed = kSentinel;

    fakeusb::setControlResponder(
        [](const fakeusb::ControlCall&) { return fakeusb::ControlResult::fail(-EPIPE); });
    EXPECT_EQ(setServo(0, 1, 2), SERVO_ERR_WRITE);
    EXPECT_EQ(getServo(0, &value, &speed), SERVO_ERR_READ);
    fakeusb::setBuses({});
    EXPECT_EQ(setConfigServo(0, 1, 2), SERVO_ERR_OPEN);

    // An index outside the driver's table fails the open.
    setUART(16);
    EXPECT_EQ(getServo(0, &value, &speed), SERVO_ERR_OPEN);
    EXPECT_EQ(value, kSentinel);
    EXPECT_EQ(speed, kSentinel);
}

TEST_F(PublicOps, SetUsbKeepsThePortIndex) {
    setUART(3);
    EXPECT_EQ(usedInterface, 1);
    EXPECT_EQ(used_comport, 3);
    setUSB();
    EXPECT_EQ(usedInterface, 0);
    EXPECT_EQ(used_comport, 3);
    EXPECT_EQ(setServo(1, 2, 3), SERVO_OK);
    EXPECT_EQ(vendorCalls().size(), 1U);
}

// 255 as any value argument is refused before the transport is looked at, under every selection,
// and nothing reaches a device.
TEST_F(PublicOps, RefusedValuesTouchNoDevice) {
    struct Refusal {
        const char* name;
        std::function<std::uint8_t()> call;
    };
    static std::uint8_t okAngles[3] = {10, 20, 30};
    static std::uint8_t lastSpeedBad[3] = {1, 2, 255};
    static std::uint8_t firstAngleBad[3] = {255, 20, 30};
    const std::vector<Refusal> refusals = {
        {"setServo both", [] { return setServo(7, 255, 255); }},
        {"setServo angle", [] { return setServo(7, 255, 10); }},
        {"setServo speed", [] { return setServo(7, 10, 255); }},
        {"setConfigServo min", [] { return setConfigServo(7, 255, 10); }},
        {"setConfigServo max", [] { return setConfigServo(7, 10, 255); }},
        {"setServos last speed", [] { return setServos(okAngles, lastSpeedBad, 3); }},
        {"setServos first angle", [] { return setServos(firstAngleBad, lastSpeedBad, 3); }},
    };
    for (std::uint8_t selection : {0, 1, 2}) {
        for (const auto& r : refusals) {
            SCOPED_TRACE(std::string(r.name) + ", usedInterface " + std::to_string(selection));
            setUART(2);
            usedInterface = selection;
            EXPECT_EQ(r.call(), SERVO_ERR_RANGE);
        }
    }
    EXPECT_EQ(fakeusb::initCount(), 0);
    EXPECT_EQ(peer_.readFor(50), "");
}

// An array whose given bytes end where an inaccessible page begins: reading one byte past them
// ends the test with a fault.
class GuardedArray {
  public:
    explicit GuardedArray(const Bytes& values) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* base =
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED ||
            mprotect(static_cast<std::uint8_t*>(base) + page_, page_, PROT_NONE) != 0) {
            return;
        }
        base_ = static_cast<std::uint8_t*>(base);
        data_ = base_ + page_ - values.size();
        std::copy(values.begin(), values.end(), data_);
    }
    ~GuardedArray() {
        if (base_ != nullptr) {
            munmap(base_, 2 * page_);
        }
    }
    GuardedArray(const GuardedArray&) = delete;
    GuardedArray& operator=(const GuardedArray&) = delete;
    std::uint8_t* data() const { return data_; }

  private:
    std::size_t page_ = 0;
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
};

TEST_F(PublicOps, SetServosStopsReadingAtTheFirstRefusedByte) {
    // Angles 10, 20, 255 and speeds 1, 2, <unreadable>: angle 2 is refused, speed 2 never read.
    std::uint8_t angles3[3] = {10, 20, 255};
    GuardedArray speedsGuarded({1, 2});
    ASSERT_NE(speedsGuarded.data(), nullptr);
    EXPECT_EQ(setServos(angles3, speedsGuarded.data(), 3), SERVO_ERR_RANGE);

    // Angles 10, 20, <unreadable> and speeds 1, 255: angle i comes before speed i, so speed 1 is
    // refused before angle 2 is read.
    GuardedArray anglesGuarded({10, 20});
    ASSERT_NE(anglesGuarded.data(), nullptr);
    std::uint8_t speeds3[3] = {1, 255, 3};
    EXPECT_EQ(setServos(anglesGuarded.data(), speeds3, 3), SERVO_ERR_RANGE);

    EXPECT_EQ(fakeusb::initCount(), 0);
}

// With no valid transport selected every operation answers 5 and leaves its outputs alone.
TEST_F(PublicOps, InvalidSelectionAnswersInterfaceErrorWithOutputsUntouched) {
    std::uint8_t value = kSentinel, speed = kSentinel, at = kSentinel;
    std::uint8_t values[2] = {kSentinel, kSentinel}, speedsOut[2] = {kSentinel, kSentinel};
    std::uint8_t setAngles[2] = {1, 2}, setSpeeds[2] = {3, 4};
    for (std::uint8_t selection : {2, 255}) {
        SCOPED_TRACE(static_cast<int>(selection));
        usedInterface = selection;
        EXPECT_EQ(setServo(0, 10, 20), SERVO_ERR_INTERFACE);
        EXPECT_EQ(getServo(0, &value, &speed), SERVO_ERR_INTERFACE);
        EXPECT_EQ(setServos(setAngles, setSpeeds, 2), SERVO_ERR_INTERFACE);
        EXPECT_EQ(getServos(values, speedsOut, 2), SERVO_ERR_INTERFACE);
        EXPECT_EQ(setConfigServo(0, 10, 20), SERVO_ERR_INTERFACE);
        EXPECT_EQ(getConfigServo(0, &value, &speed), SERVO_ERR_INTERFACE);
        EXPECT_EQ(isNotInMotion(&at), SERVO_ERR_INTERFACE);
        EXPECT_EQ(setServo(0, 10, 255), SERVO_ERR_RANGE) << "the range test comes first";
    }
    for (std::uint8_t byte : {value, speed, at, values[0], values[1], speedsOut[0], speedsOut[1]}) {
        EXPECT_EQ(byte, kSentinel);
    }
    EXPECT_EQ(fakeusb::initCount(), 0);
    EXPECT_EQ(peer_.readFor(50), "");
}

TEST_F(PublicOps, AtRestFlagOverUsbIsClearedWhenNoControllerAnswers) {
    fakeusb::setBuses({});
    std::uint8_t at = kSentinel;
    EXPECT_EQ(isNotInMotion(&at), SERVO_ERR_OPEN);
    EXPECT_EQ(at, 0);
}

TEST_F(PublicOps, AtRestFlagOverSerialChangesOnlyOnADigitReply) {
    struct Row {
        const char* reply;
        std::uint8_t flag;
    };
    for (const Row& row : {Row{"x\n", kSentinel}, Row{"1\n", 1}, Row{"0\n", 0}}) {
        SCOPED_TRACE(row.reply);
        std::uint8_t at = kSentinel;
        std::uint8_t code = kSentinel;
        EXPECT_EQ(overSerial([&] { return isNotInMotion(&at); }, row.reply, code), "m\n");
        EXPECT_EQ(code, SERVO_OK);
        EXPECT_EQ(at, row.flag);
    }
}

} // namespace
