// Every exported function that touches shared state waits for the library's lock: while another
// thread holds it, none of them gets anywhere, and each runs once the lock is free. Over the fake
// port and the libusb stand-in, so no call reaches a device or waits for real time.
#include "KinovexLib.h"
#include "fake_libusb.h"
#include "fake_port.h"
#include "library_lock.h"
#include "serial/rs232.h"
#include "serial/servo_functions_uart.h"
#include "usb/opendevice.h"
#include "usb/servo_functions_usb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

namespace {

struct Locked {
    const char* name;
    std::function<void()> call;
};

void PrintTo(const Locked& x, std::ostream* os) {
    *os << x.name;
}

std::uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 4}, one = 0, two = 0;
unsigned char bytes[16] = {'m', '\n'};
char text[16];

const Locked kLocked[] = {
    {"setUSB", [] { setUSB(); }},
    {"setUART", [] { setUART(0); }},
    {"setServo", [] { setServo(0, 1, 2); }},
    {"getServo", [] { getServo(0, &one, &two); }},
    {"setServos", [] { setServos(a, b, 4); }},
    {"getServos", [] { getServos(a, b, 4); }},
    {"setConfigServo", [] { setConfigServo(0, 1, 2); }},
    {"getConfigServo", [] { getConfigServo(0, &one, &two); }},
    {"isNotInMotion", [] { isNotInMotion(&one); }},
    {"setComport", [] { setComport(0); }},
    {"setServo_uart", [] { setServo_uart(0, 1, 2); }},
    {"getServo_uart", [] { getServo_uart(0, &one, &two); }},
    {"setServos_uart", [] { setServos_uart(a, b, 4); }},
    {"getServos_uart", [] { getServos_uart(a, b, 4); }},
    {"setConfigServo_uart", [] { setConfigServo_uart(0, 1, 2); }},
    {"getConfigServo_uart", [] { getConfigServo_uart(0, &one, &two); }},
    {"isNotInMotion_uart", [] { isNotInMotion_uart(&one); }},
    {"openDevice_uart", [] { openDevice_uart(); }},
    {"closeDevice_uart", [] { closeDevice_uart(); }},
    {"writeToController_uart", [] { writeToController_uart(bytes, 2, 0); }},
    {"readFromController_uart", [] { readFromController_uart(bytes, 2); }},
    {"OpenComport", [] { OpenComport(0, 9600); }},
    {"CloseComport", [] { CloseComport(0); }},
    {"PollComport", [] { PollComport(0, bytes, 4); }},
    {"PollComportMs", [] { PollComportMs(0, bytes, 4, 10); }},
    {"SendByte", [] { SendByte(0, 'x'); }},
    {"SendBuf", [] { SendBuf(0, bytes, 2); }},
    {"IsCTSEnabled", [] { IsCTSEnabled(0); }},
    {"cprintf", [] { cprintf(0, "m\n"); }},
    {"setServo_usb", [] { setServo_usb(0, 1, 2); }},
    {"getServo_usb", [] { getServo_usb(0, &one, &two); }},
    {"setServos_usb", [] { setServos_usb(a, b, 4); }},
    {"getServos_usb", [] { getServos_usb(a, b, 4); }},
    {"setConfigServo_usb", [] { setConfigServo_usb(0, 1, 2); }},
    {"getConfigServo_usb", [] { getConfigServo_usb(0, &one, &two); }},
    {"isNotInMotion_usb", [] { isNotInMotion_usb(&one); }},
    {"openDevice_usb",
     [] {
         usb_dev_handle* handle = nullptr;
         openDevice_usb(&handle);
     }},
    {"writeToController_usb", [] { writeToController_usb(bytes, 2, 'q', 0, 0); }},
    {"readFromController_usb", [] { readFromController_usb(bytes, 2, 'h', 0, 0); }},
    {"usbOpenDevice",
     [] {
         usb_dev_handle* handle = nullptr;
         usbOpenDevice(&handle, 0x16c0, nullptr, 0x05dc, nullptr, nullptr, nullptr, nullptr);
     }},
    {"usbGetStringAscii", [] { usbGetStringAscii(nullptr, 1, text, sizeof text); }},
};

class LibraryLockHeld : public ::testing::TestWithParam<Locked> {
  protected:
    void SetUp() override {
        fakeport::reset();
        fakeusb::reset();
    }
    void TearDown() override { CloseComport(0); }
};

TEST_P(LibraryLockHeld, KeepsTheCallWaitingUntilItIsFree) {
    // Port 0 open, so that the driver's functions have a port to work on once they run.
    ASSERT_EQ(OpenComport(0, 9600), 0);
    std::atomic<bool> done{false};
    kinovex::libraryMutex().lock();
    std::thread caller([&] {
        GetParam().call();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool ranWhileHeld = done;
    kinovex::libraryMutex().unlock();
    caller.join();
    EXPECT_FALSE(ranWhileHeld) << GetParam().name << " ran while the lock was held";
    EXPECT_TRUE(done);
}

INSTANTIATE_TEST_SUITE_P(Exported, LibraryLockHeld, ::testing::ValuesIn(kLocked),
                         [](const ::testing::TestParamInfo<Locked>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
