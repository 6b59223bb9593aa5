// The player's USB controller kept open, over the scripted libusb stand-in: frames after the
// first call cost one request each and no walk of the buses; an unplugged controller ends in the
// library's own code, through the library; a new selection closes what was open.
#include "fake_libusb.h"
#include "library_device.h"
#include "protocol.h"
#include "usb_session_device.h"

#include "KinovexLib.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using kinovex::motion::LibraryDevice;
using kinovex::motion::UsbSessionDevice;

// Drives a UsbSessionDevice over the fake bus and judges it by the fake's own counters: control
// requests per device, bus walks, open handles and uses of bad handles. The fixture plugs in a
// controller before each test and checks the handles after it, so a test needs its device only as
// a local variable. The frames are setServos calls, which framesTo finds again in the request log
// by their kSetAll code and device index.
int framesTo(int device) {
    int n = 0;
    for (const fakeusb::ControlCall& c : fakeusb::controlCalls()) {
        n += c.request == kinovex::protocol::kSetAll && c.device == device ? 1 : 0;
    }
    return n;
}

class KeptOpenPlayer : public ::testing::Test {
  protected:
    void SetUp() override {
        // A serial left in the caller's environment could select another controller; TearDown
        // clears what a test set.
        unsetenv("KINOVEX_USB_SERIAL");
        fakeusb::plugInController();
    }
    void TearDown() override {
        unsetenv("KINOVEX_USB_SERIAL");
        // The locals of the test body are destroyed before TearDown runs, so a handle still open
        // here outlived its device.
        EXPECT_EQ(fakeusb::openHandles(), 0) << "a handle was left open";
        EXPECT_EQ(fakeusb::badHandleUses(), 0);
    }
    std::uint8_t frame(UsbSessionDevice& device, std::uint8_t angle) {
        std::uint8_t angles[3] = {angle, angle, angle}, speeds[3] = {0, 0, 0};
        return device.setServos(angles, speeds, 3);
    }
    LibraryDevice library_{true, 0};
};

// The inner block ends the device's life before the last check, which shows that the destructor
// closes the handle.
TEST_F(KeptOpenPlayer, FramesAfterTheFirstCallWalkTheBusesNoMore) {
    {
        UsbSessionDevice device(library_, kinovex::motion::usbSerialSelection);
        std::uint8_t angles[3], speeds[3];
        ASSERT_EQ(device.getServos(angles, speeds, 3), SERVO_OK);
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(frame(device, static_cast<std::uint8_t>(i)), SERVO_OK);
        }
        EXPECT_EQ(framesTo(0), 50);
        EXPECT_EQ(fakeusb::rescanCount(), 2) << "the first call's walk and the open's";
        EXPECT_EQ(device.opens(), 1u);
        EXPECT_EQ(fakeusb::openHandles(), 1);
    }
    EXPECT_EQ(fakeusb::openHandles(), 0) << "closed with the device";
}

TEST_F(KeptOpenPlayer, AnUnplugEndsInTheLibrarysCodeAndAControllerBackIsOpenedAgain) {
    UsbSessionDevice device(library_, kinovex::motion::usbSerialSelection);
    ASSERT_EQ(frame(device, 1), SERVO_OK);
    ASSERT_TRUE(device.keptOpen());
    // The bus list is emptied before the request fails, so that a new search finds no controller
    // either and the result is the open error.
    fakeusb::setControlResponder([](const fakeusb::ControlCall&) {
        fakeusb::buses().clear();
        return fakeusb::ControlResult::fail(-ENODEV);
    });
    // The counter runs on from the earlier frame, so only the difference belongs to the failing
    // one.
    const int walks = fakeusb::rescanCount();
    EXPECT_EQ(frame(device, 2), SERVO_ERR_OPEN);
    EXPECT_EQ(fakeusb::rescanCount() - walks, 30) << "the library looked for it, as it does";
    EXPECT_FALSE(device.keptOpen());
    EXPECT_EQ(fakeusb::openHandles(), 0);

    // The responder has to go first: left in place, it would empty the buses again at the next
    // request.
    fakeusb::setControlResponder(nullptr);
    fakeusb::setBuses({{fakeusb::controller()}});
    EXPECT_EQ(frame(device, 3), SERVO_OK);
    EXPECT_TRUE(device.keptOpen());
    EXPECT_EQ(device.opens(), 2u);
}

TEST_F(KeptOpenPlayer, ANewSelectionClosesWhatWasOpen) {
    // Both controllers sit on one bus; framesTo counts A1 as device 0 and B2 as device 1.
    fakeusb::setBuses({{fakeusb::controller("A1"), fakeusb::controller("B2")}});
    setenv("KINOVEX_USB_SERIAL", "A1", 1);
    std::optional<std::string> selected = "A1";
    // The lambda captures by reference, so assigning `selected` later changes the answer of a
    // device already built. The variable is set alongside it to keep both in agreement.
    UsbSessionDevice device(library_, [&] { return selected; });
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(frame(device, 10), SERVO_OK);
    }
    EXPECT_EQ(framesTo(0), 3);

    setenv("KINOVEX_USB_SERIAL", "B2", 1);
    selected = "B2";
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(frame(device, 20), SERVO_OK);
    }
    EXPECT_EQ(framesTo(1), 3) << "every frame after the change went to B2";
    EXPECT_EQ(device.opens(), 2u);
    EXPECT_EQ(fakeusb::openHandles(), 1);

    // Another transport selected: nothing kept open, every call through the fallback.
    selected.reset();
    // Two frames cost two walks, one for each call, where a kept handle would cost none.
    const int walks = fakeusb::rescanCount();
    ASSERT_EQ(frame(device, 30), SERVO_OK);
    ASSERT_EQ(frame(device, 31), SERVO_OK);
    EXPECT_FALSE(device.keptOpen());
    EXPECT_EQ(fakeusb::rescanCount() - walks, 2);
    EXPECT_EQ(fakeusb::openHandles(), 0);
}

} // namespace
