#include "usb_controller.h"

#include "usb_identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace kinovex::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Setup kGetServo0{0xC0, 'h', 0, 0, 2};
constexpr Setup kSerialString{0x80, 6, 0x0303, 0x0409, 255};
constexpr Setup kManufacturerString{0x80, 6, 0x0301, 0x0409, 255};

SimOptions usb() {
    SimOptions o;
    o.transport = Transport::Usb;
    o.manufacturer = KINOVEX_USB_VENDOR_STRING;
    return o;
}

// With several controllers, each counts its own transfers: --fail-first 2 fails the first two
// of every controller, not the first two on the bus.
TEST(UsbController, FaultsCountEachControllersOwnTransfers) {
    SimOptions o = usb();
    o.failFirst = 2;
    UsbController a(o, "A1", 1, 2), b(o, "B2", 1, 3);
    const std::vector<std::pair<UsbController*, int>> sequence = {
        {&a, EPIPE}, {&b, EPIPE}, {&a, EPIPE}, {&a, 0}, {&b, EPIPE}, {&b, 0}, {&a, 0}};
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        EXPECT_EQ(sequence[i].first->transfer(kGetServo0, {}, nullptr).error, sequence[i].second)
            << i;
    }
    // String requests are no vendor transfers and never fail.
    SimOptions stalled = usb();
    stalled.stall = true;
    UsbController c(stalled, "C3", 1, 4);
    EXPECT_EQ(c.transfer(kSerialString, {}, nullptr).error, 0);
    EXPECT_EQ(c.transfer(kGetServo0, {}, nullptr).error, EPIPE);
}

TEST(UsbController, EachHasItsOwnServos) {
    const SimOptions o = usb();
    UsbController a(o, "A1", 1, 2), b(o, "B2", 1, 3);
    EXPECT_EQ(a.transfer({0x40, 'q', 0, 0, 3}, {0, 9, 0}, nullptr).error, 0);
    EXPECT_EQ(a.transfer(kGetServo0, {}, nullptr).in, (Bytes{9, 0}));
    EXPECT_EQ(b.transfer(kGetServo0, {}, nullptr).in, (Bytes{127, 127}));
}

// An empty string means the device reports none: its index in the device descriptor is 0 and
// the string request stalls.
TEST(UsbController, EmptyStringsAreAbsentStrings) {
    struct Case {
        const char* manufacturer;
        const char* serial;
        std::uint8_t manufacturerIndex, serialIndex;
    };
    const Case cases[] = {
        {"kinovex.tech", "A1", 1, 3}, {"", "A1", 0, 3}, {"kinovex.tech", "", 1, 0}};
    for (const Case& c : cases) {
        SimOptions o = usb();
        o.manufacturer = c.manufacturer;
        UsbController controller(o, c.serial, 1, 2);
        const Bytes d = controller.descriptors();
        ASSERT_EQ(d.size(), 18u + 18u);
        EXPECT_EQ(d[14], c.manufacturerIndex) << c.manufacturer;
        EXPECT_EQ(d[16], c.serialIndex) << c.serial;
        EXPECT_EQ(controller.transfer(kManufacturerString, {}, nullptr).error,
                  c.manufacturerIndex != 0 ? 0 : EPIPE);
        const Reply serial = controller.transfer(kSerialString, {}, nullptr);
        EXPECT_EQ(serial.error, c.serialIndex != 0 ? 0 : EPIPE);
        if (c.serialIndex != 0) {
            EXPECT_EQ(serial.in, (Bytes{6, 3, 'A', 0, '1', 0}));
        }
    }
}

// The log names the controller that answered, by its place on the bus and its serial number.
TEST(UsbController, LogLinesNameTheController) {
    const SimOptions o = usb();
    UsbController b(o, "B2", 1, 3);
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* log = open_memstream(&text, &size);
    ASSERT_NE(log, nullptr);
    b.transfer({0x40, 'q', 0, 0, 3}, {2, 120, 244}, log);
    b.transfer({0xC0, 'h', 9, 0, 2}, {}, log);
    std::fclose(log);
    EXPECT_EQ(std::string(text),
              "001/003 serial=\"B2\" bmRequestType=0x40 bRequest=0x71 wValue=0x0000 wIndex=0x0000 "
              "wLength=3 out: 02 78 f4 -> 3\n"
              "001/003 serial=\"B2\" bmRequestType=0xc0 bRequest=0x68 wValue=0x0009 wIndex=0x0000 "
              "wLength=2 -> error Broken pipe\n");
    std::free(text);
}

// A serial number with a newline, a quote or an escape sequence stays within its one log line.
TEST(UsbController, LogLinesShowTheSerialNumberEscaped) {
    const SimOptions o = usb();
    UsbController a(o, "A\x1b[2J\"\nX", 1, 2);
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* log = open_memstream(&text, &size);
    ASSERT_NE(log, nullptr);
    a.transfer({0xC0, 'h', 9, 0, 2}, {}, log);
    std::fclose(log);
    EXPECT_EQ(std::string(text),
              "001/002 serial=\"A\\x1b[2J\\\"\\nX\" bmRequestType=0xc0 bRequest=0x68 "
              "wValue=0x0009 wIndex=0x0000 wLength=2 -> error Broken pipe\n");
    std::free(text);
}

} // namespace
} // namespace kinovex::sim
