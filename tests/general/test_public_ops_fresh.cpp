// A process that selects nothing talks USB: every device operation reaches the USB transport.
// Nothing in this program selects a transport, so every test sees the state at load.
#include "KinovexLib.h"
#include "exported.h"
#include "fake_libusb.h"
#include "operations.h"
#include "usb_identity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(PublicOpsAtLoad, EveryOperationGoesToUsb) {
    EXPECT_EQ(usedInterface, 0);
    EXPECT_EQ(used_comport, 0);

    for (const auto& op : kinovex::test::operationsOver(kinovex::test::kPublic)) {
        SCOPED_TRACE(op.name);
        fakeusb::plugInController();
        kinovex::test::Outputs out;
        EXPECT_EQ(op.call(out), SERVO_OK);
        int vendorRequests = 0;
        for (const auto& c : fakeusb::controlCalls()) {
            if ((c.requesttype & 0x60) == 0x40) {
                ++vendorRequests;
                EXPECT_EQ(c.request, op.request);
            }
        }
        EXPECT_EQ(vendorRequests, 1);
    }
}

} // namespace
