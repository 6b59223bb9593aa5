// USB fault drills against the scripted libusb stand-in: the controller vanishes after it was
// found, or stalls every transfer. Each operation must end with its error code, hold no handle
// afterwards, and the next operation must work as soon as the controller is back.
#include "fake_libusb.h"
#include "usb/servo_functions_usb.h"
#include "usb_identity.h"

#include "KinovexLib.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace {

struct Op {
    const char* name;
    std::function<std::uint8_t(std::uint8_t* out)> call; // out: two caller bytes, pre-filled
    std::uint8_t failure;                                // code when every transfer fails
    int attempts;                                        // transfers made before giving up
    std::uint8_t outAfterFailure;                        // what the first caller byte then holds
};

constexpr std::uint8_t kSentinel = 0xA5;

const Op kOps[] = {
    {"setServo", [](std::uint8_t*) { return setServo_usb(2, 120, 10); }, SERVO_ERR_WRITE, 30,
     kSentinel},
    {"setServos",
     [](std::uint8_t*) {
         std::uint8_t angles[5] = {1, 2, 3, 4, 5}, speeds[5] = {6, 7, 8, 9, 10};
         return setServos_usb(angles, speeds, 5);
     },
     SERVO_ERR_WRITE, 30, kSentinel},
    {"setConfigServo", [](std::uint8_t*) { return setConfigServo_usb(1, 20, 200); },
     SERVO_ERR_WRITE, 30, kSentinel},
    {"getServo", [](std::uint8_t* out) { return getServo_usb(3, &out[0], &out[1]); },
     SERVO_ERR_READ, 30, kSentinel},
    {"getServos",
     [](std::uint8_t* out) {
         // The caller's arrays are the two bytes, one servo.
         return getServos_usb(&out[0], &out[1], 1);
     },
     SERVO_ERR_READ, 30, kSentinel},
    {"getConfigServo", [](std::uint8_t* out) { return getConfigServo_usb(1, &out[0], &out[1]); },
     SERVO_ERR_READ, 30, kSentinel},
    // The at-rest query clears its flag first and makes a single attempt.
    {"isNotInMotion", [](std::uint8_t* out) { return isNotInMotion_usb(&out[0]); }, SERVO_ERR_READ,
     1, 0},
};

void PrintTo(const Op& x, std::ostream* os) {
    *os << x.name;
}

class UsbStandInFault : public ::testing::TestWithParam<Op> {
  protected:
    void SetUp() override { fakeusb::plugInController(); }

    // Runs the operation and checks the failure: its code, the caller's bytes, the transfer
    // count, every handle released and none used after release.
    void expectFailure(const char* phase, std::uint8_t code, int transfers) {
        const Op& op = GetParam();
        std::uint8_t out[2] = {kSentinel, kSentinel};
        std::size_t before = fakeusb::controlCalls().size();
        EXPECT_EQ(op.call(out), code) << phase;
        EXPECT_EQ(out[0], op.outAfterFailure) << phase;
        EXPECT_EQ(out[1], kSentinel) << phase;
        EXPECT_EQ(fakeusb::controlCalls().size() - before, static_cast<std::size_t>(transfers))
            << phase;
        EXPECT_EQ(fakeusb::openHandles(), 0) << phase;
        EXPECT_EQ(fakeusb::badHandleUses(), 0) << phase;
    }

    void expectSuccess(const char* phase) {
        std::uint8_t out[2] = {kSentinel, kSentinel};
        EXPECT_EQ(GetParam().call(out), SERVO_OK) << phase;
        EXPECT_EQ(fakeusb::openHandles(), 0) << phase;
        EXPECT_EQ(fakeusb::badHandleUses(), 0) << phase;
    }
};

TEST_P(UsbStandInFault, ControllerVanishesBetweenDiscoveryAndTransfer) {
    const Op& op = GetParam();
    // Unplugged the moment the first transfer starts: the open handle answers ENODEV from then
    // on, and the next rescan no longer lists the device.
    fakeusb::setControlResponder([](const fakeusb::ControlCall&) {
        fakeusb::buses().clear();
        return fakeusb::ControlResult::fail(-ENODEV);
    });
    expectFailure("unplugged during the transfer", op.failure, op.attempts);
    expectFailure("still unplugged", SERVO_ERR_OPEN, 0);

    fakeusb::setControlResponder(nullptr);
    fakeusb::setBuses({{fakeusb::controller()}});
    expectSuccess("plugged in again");
}

TEST_P(UsbStandInFault, ControllerStallsEveryTransferThenRecovers) {
    const Op& op = GetParam();
    fakeusb::setControlResponder(
        [](const fakeusb::ControlCall&) { return fakeusb::ControlResult::fail(-EPIPE); });
    expectFailure("stalling", op.failure, op.attempts);
    expectFailure("stalling again", op.failure, op.attempts);

    fakeusb::setControlResponder(nullptr);
    expectSuccess("answering again");
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, UsbStandInFault, ::testing::ValuesIn(kOps),
                         [](const ::testing::TestParamInfo<Op>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
