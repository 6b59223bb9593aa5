// USB fault drills against the scripted libusb stand-in: the controller vanishes after it was
// found, or stalls every transfer. Each operation must end with its error code, hold no handle
// afterwards, and the next operation must work as soon as the controller is back.
#include "exported.h"
#include "fake_libusb.h"
#include "operations.h"
#include "usb_identity.h"

#include "KinovexLib.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>

namespace {

using kinovex::test::Operation;

class UsbStandInFault : public ::testing::TestWithParam<Operation> {
  protected:
    void SetUp() override { fakeusb::plugInController(); }

    // Runs the operation and checks the failure: its code, the caller's bytes (untouched, but
    // the at-rest flag, cleared first), the transfer count, every handle released and none used
    // after release.
    void expectFailure(const char* phase, std::uint8_t code, int transfers) {
        const Operation& op = GetParam();
        kinovex::test::Outputs out;
        std::size_t before = fakeusb::controlCalls().size();
        EXPECT_EQ(op.call(out), code) << phase;
        EXPECT_EQ(out.flag, op.request == 'm' ? 0 : kinovex::test::kUntouched) << phase;
        EXPECT_EQ(out.a, kinovex::test::kUntouched) << phase;
        EXPECT_EQ(out.b, kinovex::test::kUntouched) << phase;
        EXPECT_EQ(out.angles, kinovex::test::Outputs().angles) << phase;
        EXPECT_EQ(fakeusb::controlCalls().size() - before, static_cast<std::size_t>(transfers))
            << phase;
        EXPECT_EQ(fakeusb::openHandles(), 0) << phase;
        EXPECT_EQ(fakeusb::badHandleUses(), 0) << phase;
    }

    void expectSuccess(const char* phase) {
        kinovex::test::Outputs out;
        EXPECT_EQ(GetParam().call(out), SERVO_OK) << phase;
        EXPECT_EQ(fakeusb::openHandles(), 0) << phase;
        EXPECT_EQ(fakeusb::badHandleUses(), 0) << phase;
    }
};

TEST_P(UsbStandInFault, ControllerVanishesBetweenDiscoveryAndTransfer) {
    const Operation& op = GetParam();
    // Unplugged the moment the first transfer starts: the open handle answers ENODEV from then
    // on, and the next rescan no longer lists the device.
    fakeusb::setControlResponder([](const fakeusb::ControlCall&) {
        fakeusb::buses().clear();
        return fakeusb::ControlResult::fail(-ENODEV);
    });
    expectFailure("unplugged during the transfer", op.failure, op.usbAttempts);
    expectFailure("still unplugged", SERVO_ERR_OPEN, 0);

    fakeusb::setControlResponder(nullptr);
    fakeusb::setBuses({{fakeusb::controller()}});
    expectSuccess("plugged in again");
}

TEST_P(UsbStandInFault, ControllerStallsEveryTransferThenRecovers) {
    const Operation& op = GetParam();
    fakeusb::setControlResponder(
        [](const fakeusb::ControlCall&) { return fakeusb::ControlResult::fail(-EPIPE); });
    expectFailure("stalling", op.failure, op.usbAttempts);
    expectFailure("stalling again", op.failure, op.usbAttempts);

    fakeusb::setControlResponder(nullptr);
    expectSuccess("answering again");
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, UsbStandInFault,
                         ::testing::ValuesIn(kinovex::test::operationsOver(kinovex::test::kUsb)),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
