// A process that selects nothing talks USB: every device operation reaches the USB transport.
// Nothing in this program selects a transport, so every test sees the state at load.
#include "KinovexLib.h"
#include "fake_libusb.h"
#include "serial/servo_functions_uart.h"
#include "usb_identity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

TEST(PublicOpsAtLoad, EveryOperationGoesToUsb) {
    EXPECT_EQ(usedInterface, 0);
    EXPECT_EQ(used_comport, 0);

    std::uint8_t a = 0, b = 0;
    std::uint8_t angles[5] = {1, 2, 3, 4, 5}, speeds[5] = {1, 2, 3, 4, 5};
    struct Row {
        std::function<std::uint8_t()> call;
        int request;
    };
    const std::vector<Row> rows = {
        {[&] { return setServo(0, 1, 2); }, 'q'},
        {[&] { return getServo(0, &a, &b); }, 'h'},
        {[&] { return setServos(angles, speeds, 5); }, 's'},
        {[&] { return getServos(angles, speeds, 5); }, 'g'},
        {[&] { return setConfigServo(0, 1, 2); }, 'w'},
        {[&] { return getConfigServo(0, &a, &b); }, 'r'},
        {[&] { return isNotInMotion(&a); }, 'm'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<char>(row.request));
        fakeusb::plugInController();
        EXPECT_EQ(row.call(), SERVO_OK);
        int vendorRequests = 0;
        for (const auto& c : fakeusb::controlCalls()) {
            if ((c.requesttype & 0x60) == 0x40) {
                ++vendorRequests;
                EXPECT_EQ(c.request, row.request);
            }
        }
        EXPECT_EQ(vendorRequests, 1);
    }
}

} // namespace
