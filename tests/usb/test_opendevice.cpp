#include "fake_libusb.h"
#include "usb/opendevice.h"

#include <gtest/gtest.h>

TEST(UsbOpenDevice, FindsTheFirstDevice) {
    fakeusb::reset();
    fakeusb::setBuses({{fakeusb::makeDevice(0x16c0, 0x05dc, "maker", "Kavolid", "1")}});
    usb_dev_handle* h = nullptr;
    EXPECT_EQ(usbOpenDevice(&h, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(h, nullptr);
    usb_close(h);
    EXPECT_EQ(fakeusb::openHandles(), 0);
}
