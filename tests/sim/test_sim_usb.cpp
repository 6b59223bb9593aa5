// The USB operations through the real libusb 0.1 against the simulator's emulated controller.
// This program runs as the child of "kinovex-sim usb [options] --"; each ctest entry picks the
// suite that fits the simulator's options (see CMakeLists.txt). KINOVEX_TEST_USB_LOG names the file
// the simulator logs its setup packets to; KINOVEX_TEST_USB_SERIALS the serial numbers it was
// given, separated by commas.
#include "KinovexLib.h"
#include "exported.h"
#include "kinovex_ext.h"
#include "operations.h"
#include "usb_identity.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The pause the timing tests expect for each attempt: 30 discovery attempts come to at least 600
// ms. The slack is what a run may take on top of that, so the same case has to end within a
// second.
constexpr std::int64_t kPauseUs = 20000;
constexpr std::int64_t kSlackUs = 400000;

// Uses the steady clock, so a change of the system time during a test cannot distort the measured
// durations.
std::int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The simulator's log of setup packets, emptied when the test starts.
class SetupLog {
  public:
    // Creating one of these discards what was logged before, so a test creates it just ahead of
    // the operations it wants to count.
    SetupLog() {
        const char* p = std::getenv("KINOVEX_TEST_USB_LOG");
        path_ = p ? p : "";
        if (!path_.empty()) {
            std::ofstream(path_, std::ios::trunc);
        }
    }
    // The vendor requests logged with this bRequest, in order.
    std::vector<std::string> requests(char letter) const {
        // The spaces on both sides make the search match the whole field. For 'q' the key is "
        // bRequest=0x71 ".
        char key[32];
        std::snprintf(key, sizeof key, " bRequest=0x%02x ", static_cast<unsigned>(letter));
        std::vector<std::string> lines;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);) {
            // Type 0x80 marks a standard request that reads from the device, such as fetching a
            // descriptor. Leaving those out keeps them from being counted as attempts of an
            // operation whose letter has the same number.
            if (line.find(key) != std::string::npos &&
                line.find(" bmRequestType=0x80 ") == std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    static bool failed(const std::string& line) {
        return line.find("-> error") != std::string::npos;
    }

  private:
    std::string path_;
};

using kinovex::test::Operation;
using kinovex::test::Outputs;

// Shared by the tests below and not reset between them, so a test whose result could be mistaken
// for a leftover sets its variable first, as those on the at-rest flag do.
std::uint8_t a = 0, b = 0, flag = 0;
Bytes angles(4, 0), speeds(4, 0);

// What a failed operation leaves in the caller's areas: nothing, but the at-rest flag, cleared.
void expectOutputsAfterFailure(const Operation& op, const Outputs& out) {
    // A fresh Outputs holds the values the areas had before the call, so equality with it means
    // that nothing was written.
    const Outputs untouched;
    EXPECT_EQ(out.a, untouched.a);
    EXPECT_EQ(out.b, untouched.b);
    EXPECT_EQ(out.angles, untouched.angles);
    EXPECT_EQ(out.speeds, untouched.speeds);
    EXPECT_EQ(out.flag, op.request == 'm' ? 0 : untouched.flag);
}

// --- kinovex-sim usb --servos 127 ---------------------------------------------------------------

TEST(UsbRoundTrip, OneServo) {
    // Opens the limits fully, since a narrower range would clamp the angles 0 and 254 tried below
    // and the comparison would fail.
    ASSERT_EQ(setConfigServo_usb(2, 0, 254), SERVO_OK);
    for (auto [angle, speed] : {std::pair<int, int>{120, 10}, {0, 254}, {254, 0}, {7, 127}}) {
        ASSERT_EQ(
            setServo_usb(2, static_cast<std::uint8_t>(angle), static_cast<std::uint8_t>(speed)),
            SERVO_OK);
        std::uint8_t gotAngle = 0, gotSpeed = 0;
        ASSERT_EQ(getServo_usb(2, &gotAngle, &gotSpeed), SERVO_OK);
        EXPECT_EQ(gotAngle, angle);
        EXPECT_EQ(gotSpeed, speed);
    }
}

TEST(UsbRoundTrip, Limits) {
    ASSERT_EQ(setConfigServo_usb(1, 20, 200), SERVO_OK);
    std::uint8_t min = 0, max = 0;
    ASSERT_EQ(getConfigServo_usb(1, &min, &max), SERVO_OK);
    EXPECT_EQ(min, 20);
    EXPECT_EQ(max, 200);
    // The firmware keeps the target within the limits.
    ASSERT_EQ(setServo_usb(1, 250, 0), SERVO_OK);
    ASSERT_EQ(getServo_usb(1, &a, &b), SERVO_OK);
    EXPECT_EQ(a, 200);
    // The simulator keeps its state for the whole run. With the minimum left at 20, the all-servo
    // test below would write 2 to servo 1 and read back 20.
    ASSERT_EQ(setConfigServo_usb(1, 0, 254), SERVO_OK);
}

TEST(UsbRoundTrip, AllServosAtTheLargestCount) {
    // Angles run from 0 to 252 and speeds from 254 down to 128, each value once per array, so an
    // entry that ends up at the wrong servo is noticed.
    Bytes setAngles(127), setSpeeds(127);
    for (int i = 0; i < 127; ++i) {
        setAngles[i] = static_cast<std::uint8_t>(2 * i);
        setSpeeds[i] = static_cast<std::uint8_t>(254 - i);
    }
    ASSERT_EQ(setServos_usb(setAngles.data(), setSpeeds.data(), 127), SERVO_OK);
    Bytes gotAngles(127), gotSpeeds(127);
    ASSERT_EQ(getServos_usb(gotAngles.data(), gotSpeeds.data(), 127), SERVO_OK);
    EXPECT_EQ(gotAngles, setAngles);
    EXPECT_EQ(gotSpeeds, setSpeeds);
    // Each single-servo read agrees with the all-servo write.
    ASSERT_EQ(getServo_usb(100, &a, &b), SERVO_OK);
    // Servo 100 was given 2 * 100 = 200 and 254 - 100 = 154.
    EXPECT_EQ(a, 200);
    EXPECT_EQ(b, 154);
}

TEST(UsbRoundTrip, AtRestWithoutMotion) {
    // Cleared first, so that a value other than 0 must come from the call.
    flag = 0;
    ASSERT_EQ(isNotInMotion_usb(&flag), SERVO_OK);
    EXPECT_NE(flag, 0);
}

TEST(UsbRoundTrip, OneRequestPerOperationAndTheDataStagesOnTheWire) {
    SetupLog log;
    ASSERT_EQ(setServo_usb(2, 120, 10), SERVO_OK);
    ASSERT_EQ(getServo_usb(2, &a, &b), SERVO_OK);
    const auto q = log.requests('q'), h = log.requests('h');
    ASSERT_EQ(q.size(), 1u);
    ASSERT_EQ(h.size(), 1u);
    // The write carries servo, angle and speed in its data stage: 02, 78 (120) and f4 (244). The
    // speed is reversed on the wire, 254 - 10 = 244. The read names the servo in wValue instead
    // and gets back just angle and speed. The number after the arrow is the count of bytes
    // transferred.
    EXPECT_NE(q[0].find("bmRequestType=0x40 bRequest=0x71 wValue=0x0000 wIndex=0x0000 wLength=3 "
                        "out: 02 78 f4 -> 3"),
              std::string::npos)
        << q[0];
    EXPECT_NE(h[0].find("bmRequestType=0xc0 bRequest=0x68 wValue=0x0002 wIndex=0x0000 wLength=2 "
                        "in: 78 f4 -> 2"),
              std::string::npos)
        << h[0];
}

// Counts directory entries, so "." and ".." and the descriptor opendir() itself uses are included.
// That does no harm as long as two results are compared with each other and not with a fixed
// number.
std::size_t openDescriptors() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) {
            ++n;
        }
        closedir(d);
    }
    return n;
}

// The emulation allows 50 open device descriptors, so a handle left open by any operation ends
// the run long before the loop does.
TEST(UsbRoundTrip, HundredsOfOperationsLeaveNoDescriptorOpen) {
    const std::size_t before = openDescriptors();
    // Three operations a round make 300 in all, six times the number of descriptors the emulation
    // allows.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(setServo_usb(0, static_cast<std::uint8_t>(i), 5), SERVO_OK);
        ASSERT_EQ(getServo_usb(0, &a, &b), SERVO_OK);
        ASSERT_EQ(isNotInMotion_usb(&flag), SERVO_OK);
    }
    EXPECT_EQ(openDescriptors(), before);
}

// --- kinovex-sim usb --motion ------------------------------------------------------------------

TEST(UsbMotion, AtRestFlagFollowsTheFirmware) {
    // Speed 0 goes out as raw 254, which is 2 degrees a second, so the way from 127 to 0 takes
    // over a minute and the query that follows surely finds the servo moving.
    ASSERT_EQ(setServo_usb(0, 0, 0), SERVO_OK); // from the middle to 0 at the slowest speed
    // Set to 1 so that the 0 expected below has to be written by the call.
    flag = 1;
    ASSERT_EQ(isNotInMotion_usb(&flag), SERVO_OK);
    EXPECT_EQ(flag, 0);
}

// --- kinovex-sim usb --stall -------------------------------------------------------------------

TEST(UsbStalled, EveryOperationGivesUpAfterItsAttempts) {
    for (const Operation& op : kinovex::test::operationsOver(kinovex::test::kUsb)) {
        SCOPED_TRACE(op.name);
        // A new log and new outputs for each operation, so the attempts counted and the areas
        // checked belong to this one alone.
        SetupLog log;
        Outputs out;
        const std::int64_t start = nowUs();
        EXPECT_EQ(op.call(out), op.failure);
        const std::int64_t elapsed = nowUs() - start;
        const auto lines = log.requests(static_cast<char>(op.request));
        EXPECT_EQ(static_cast<int>(lines.size()), op.usbAttempts);
        for (const auto& line : lines) {
            EXPECT_TRUE(SetupLog::failed(line)) << line;
        }
        // Operations that try just once are left out of the timing check. For the others the bound
        // counts a pause for each attempt and not merely between attempts: three attempts need at
        // least 60 ms, not 40.
        if (op.usbAttempts > 1) {
            EXPECT_GE(elapsed, op.usbAttempts * kPauseUs);
            EXPECT_LE(elapsed, op.usbAttempts * kPauseUs + kSlackUs);
        }
        expectOutputsAfterFailure(op, out);
    }
}

// --- kinovex-sim usb --fail-first 2 ------------------------------------------------------------

TEST(UsbFailFirst, TransferSucceedsOnTheThirdAttempt) {
    SetupLog log;
    ASSERT_EQ(getServo_usb(0, &a, &b), SERVO_OK);
    // 127 is the firmware's default angle, which shows that the data of the successful third
    // transfer reached the caller.
    EXPECT_EQ(a, 127);
    const auto lines = log.requests('h');
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(SetupLog::failed(lines[0]));
    EXPECT_TRUE(SetupLog::failed(lines[1]));
    EXPECT_FALSE(SetupLog::failed(lines[2]));
}

// --- kinovex-sim usb --unplug-after 2 ---------------------------------------------------------

// Pulled out after two requests: a handle kept open hears "no such device" once and gives up at
// once; the library, looking anew, finds no controller.
TEST(UsbUnplugged, AKeptOpenHandleGivesUpAtOnceAndTheLibraryFindsNone) {
    kinovex_usb* controller = nullptr;
    ASSERT_EQ(kinovex_usb_open_selected(&controller), SERVO_OK);
    ASSERT_EQ(kinovex_usb_get_servo(controller, 0, &a, &b), SERVO_OK);
    ASSERT_EQ(kinovex_usb_get_servo(controller, 1, &a, &b), SERVO_OK);
    SetupLog log;
    EXPECT_EQ(kinovex_usb_get_servo(controller, 2, &a, &b), SERVO_ERR_OPEN);
    EXPECT_EQ(log.requests('h').size(), 1u) << "no retries on a device that is gone";
    EXPECT_EQ(kinovex_usb_present(controller), 0);
    kinovex_usb_close(controller);

    const std::int64_t start = nowUs();
    EXPECT_EQ(getServo_usb(0, &a, &b), SERVO_ERR_OPEN);
    EXPECT_GE(nowUs() - start, 30 * kPauseUs) << "the library's 30 walks";
}

// --- kinovex-sim usb --absent, and --manufacturer with another name ----------------------------

TEST(UsbAbsent, EveryOperationGivesUpAfterThirtyDiscoveryAttempts) {
    for (const Operation& op : kinovex::test::operationsOver(kinovex::test::kUsb)) {
        SCOPED_TRACE(op.name);
        Outputs out;
        const std::int64_t start = nowUs();
        // With no matching controller the operations fail alike with the open error, before their
        // own request and its failure code come into play.
        EXPECT_EQ(op.call(out), SERVO_ERR_OPEN);
        const std::int64_t elapsed = nowUs() - start;
        // Even operations that would try their transfer once spend the full 30 attempts on
        // discovery, at least 600 ms.
        EXPECT_GE(elapsed, 30 * kPauseUs);
        EXPECT_LE(elapsed, 30 * kPauseUs + kSlackUs);
        expectOutputsAfterFailure(op, out);
    }
}

// --- kinovex-sim usb --serial-number SIM-42 ----------------------------------------------------

// What discovery's listing mode prints for every device on the bus.
std::string listing() {
    // libusb 0.1 has to be initialised before it is used, and the listing may run before any
    // library operation has done so.
    usb_init();
    char* text = nullptr;
    std::size_t size = 0;
    // The stream writes into a buffer it allocates and enlarges as needed; the caller owns that
    // buffer and frees it.
    std::FILE* stream = open_memstream(&text, &size);
    if (stream == nullptr) {
        return "open_memstream failed";
    }
    // No handle is asked for, and the zero IDs and null patterns leave the search unrestricted, so
    // the devices are written to the stream.
    EXPECT_EQ(usbOpenDevice(nullptr, 0, nullptr, 0, nullptr, nullptr, stream, nullptr), 0);
    // Text and size are valid only once the stream has been flushed or closed, so this must come
    // before text is read.
    std::fclose(stream);
    std::string listed = text;
    std::free(text);
    return listed;
}

TEST(UsbIdentity, DeviceReportsItsStrings) {
    EXPECT_EQ(listing(), "VID=0x16c0 PID=0x05dc vendor=\"" KINOVEX_USB_VENDOR_STRING
                         "\" product=\"Kavolid\" serial=\"SIM-42\"\n");

    usb_dev_handle* handle = nullptr;
    // Opens by the strings themselves, the serial number included, which shows that they can be
    // matched as well as listed.
    ASSERT_EQ(usbOpenDevice(&handle, KINOVEX_USB_VID, KINOVEX_USB_VENDOR_STRING, KINOVEX_USB_PID,
                            KINOVEX_USB_PRODUCT_STRING, "SIM-42", nullptr, nullptr),
              0);
    usb_close(handle);
}

// --- kinovex-sim usb --manufacturer "" -----------------------------------------------------------

// A controller that reports no manufacturer string reads as "", so the library does not take
// it, while a pattern that matches "" does.
TEST(UsbNoManufacturer, ReadsAsTheEmptyString) {
    EXPECT_EQ(listing(),
              "VID=0x16c0 PID=0x05dc vendor=\"\" product=\"Kavolid\" serial=\"KVX0001\"\n");

    usb_dev_handle* handle = nullptr;
    ASSERT_EQ(usbOpenDevice(&handle, KINOVEX_USB_VID, "", KINOVEX_USB_PID,
                            KINOVEX_USB_PRODUCT_STRING, nullptr, nullptr, nullptr),
              0);
    usb_close(handle);
    // Vendor and product ID still match, but the manufacturer string does not, so the library
    // reports that it could not open a controller.
    EXPECT_EQ(isNotInMotion_usb(&flag), SERVO_ERR_OPEN);
}

// --- kinovex-sim usb --serial-number A1 --serial-number B2 ... ---------------------------------

std::vector<std::string> givenSerials() {
    std::vector<std::string> serials;
    const char* list = std::getenv("KINOVEX_TEST_USB_SERIALS");
    std::string text = list ? list : "";
    // Splits at commas and keeps empty parts, since an empty serial number is a valid one:
    // "A1,,B2" gives "A1", "" and "B2". At the last part comma is npos, and the count passed to
    // substr() is so large that it takes the rest of the text.
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        serials.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return serials;
}

// The place is bus directory and device file name joined by a slash, which tells controllers apart
// even where serial numbers would not.
struct Found {
    std::string place; // "BBB/DDD"
    std::string serial;
};

// Every controller libusb reports, in its order.
std::vector<Found> controllersOnTheBus() {
    // The order is the one libusb 0.1 requires: initialise, find the buses, then the devices on
    // them. Without these calls the lists walked below would not be filled.
    usb_init();
    usb_find_busses();
    usb_find_devices();
    std::vector<Found> found;
    for (usb_bus* bus = usb_get_busses(); bus; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev; dev = dev->next) {
            if (dev->descriptor.idVendor != KINOVEX_USB_VID ||
                dev->descriptor.idProduct != KINOVEX_USB_PID) {
                continue;
            }
            // Stays empty when the descriptor's string index is 0, which in USB means that the
            // device has no such string. Asking for string 0 would not return a serial number.
            char serial[256] = "";
            usb_dev_handle* handle = usb_open(dev);
            if (dev->descriptor.iSerialNumber != 0) {
                EXPECT_GT(usb_get_string_simple(handle, dev->descriptor.iSerialNumber, serial,
                                                sizeof serial),
                          0);
            }
            // Closed before the next device is opened, so a full bus does not use up the
            // descriptors the emulation allows.
            usb_close(handle);
            found.push_back({std::string(bus->dirname) + "/" + dev->filename, serial});
        }
    }
    return found;
}

// One vendor transfer to the controller with this serial number ("" picks the one without);
// the transfer's result, and the IN bytes in data.
int transferTo(const std::string& serial, bool in, char request, int value, Bytes& data) {
    usb_dev_handle* handle = nullptr;
    // On success the handle belongs to this function, which closes it once the transfer is done. A
    // failed search is recorded as a test failure and returns -1, which matches none of the byte
    // counts the callers expect.
    if (usbOpenDevice(&handle, KINOVEX_USB_VID, KINOVEX_USB_VENDOR_STRING, KINOVEX_USB_PID,
                      KINOVEX_USB_PRODUCT_STRING, serial.c_str(), nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no controller with serial \"" << serial << "\"";
        return -1;
    }
    // Gives 0x40 for a write and 0xc0 for a read, the two request types seen in the log.
    const int type = USB_TYPE_VENDOR | USB_RECIP_DEVICE | (in ? USB_ENDPOINT_IN : USB_ENDPOINT_OUT);
    // The size of data sets the length of the transfer, so a caller that reads must size it
    // beforehand. The value goes into wValue, the index is 0, and the transfer may take 1000 ms.
    const int result =
        usb_control_msg(handle, type, request, value, 0, reinterpret_cast<char*>(data.data()),
                        static_cast<int>(data.size()), 1000);
    usb_close(handle);
    return result;
}

int angleAt(const std::string& serial, int servo) {
    // Room for angle and raw speed, of which the angle comes first. The bytes start at 0, so that
    // is what a failed transfer returns, next to the recorded failure.
    Bytes reading(2);
    EXPECT_EQ(transferTo(serial, true, 'h', servo, reading), 2) << serial;
    return reading[0];
}

TEST(UsbBus, ControllersInTheOrderGiven) {
    const std::vector<std::string> serials = givenSerials();
    ASSERT_GE(serials.size(), 3u);
    const std::vector<Found> found = controllersOnTheBus();
    ASSERT_EQ(found.size(), serials.size());
    for (std::size_t k = 0; k < serials.size(); ++k) {
        EXPECT_EQ(found[k].serial, serials[k]) << "place " << k << ", " << found[k].place;
        // Compares with the controllers before this one, which covers each pair once.
        for (std::size_t j = 0; j < k; ++j) {
            EXPECT_NE(found[k].place, found[j].place);
        }
    }
}

TEST(UsbBus, EachControllerHasItsOwnServosAndTheLogNamesIt) {
    const std::vector<std::string> serials = givenSerials();
    SetupLog log;
    for (std::size_t k = 0; k < serials.size(); ++k) {
        // Servo 0, an angle that differs for each controller, and raw speed 0. All writes are done
        // before the first read, so if the controllers shared one set of servos, they would all
        // show the last angle written.
        Bytes setting{0, static_cast<std::uint8_t>(10 + k), 0};
        EXPECT_EQ(transferTo(serials[k], false, 'q', 0, setting), 3) << serials[k];
    }
    for (std::size_t k = 0; k < serials.size(); ++k) {
        EXPECT_EQ(angleAt(serials[k], 0), static_cast<int>(10 + k)) << serials[k];
    }
    // Every vendor request is logged under the controller that answered it.
    const auto lines = log.requests('q');
    // Equal sizes are needed because lines[k] is taken as the request sent to controller k; the
    // transfers ran one after another, so the log has them in that order.
    ASSERT_EQ(lines.size(), serials.size());
    for (std::size_t k = 0; k < serials.size(); ++k) {
        char data[16];
        // The angle is logged in hexadecimal: the first controller's 10 appears as "out: 00 0a
        // 00".
        std::snprintf(data, sizeof data, "out: 00 %02x 00", static_cast<unsigned>(10 + k));
        EXPECT_NE(lines[k].find(" serial=\"" + serials[k] + "\" "), std::string::npos) << lines[k];
        EXPECT_NE(lines[k].find(data), std::string::npos) << lines[k];
    }
}

// The library's operations take the first controller on the bus.
TEST(UsbBus, TheLibraryTalksToTheFirstController) {
    const std::vector<std::string> serials = givenSerials();
    ASSERT_EQ(setServo_usb(1, 77, 254), SERVO_OK);
    for (std::size_t k = 0; k < serials.size(); ++k) {
        // Servo 1 is not touched by the other tests of this suite, so the remaining controllers
        // must still show the default 127. A library call that reached a different controller
        // would show up as 77 in the wrong place.
        EXPECT_EQ(angleAt(serials[k], 1), k == 0 ? 77 : 127) << serials[k];
    }
}

} // namespace
