// kinovex-list's listing over the scripted libusb stand-in: the lines, where each controller
// sits, the warnings with their hint, the filter and the exit status.
#include "controller_list.h"
#include "fake_libusb.h"
#include "usb_identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using fakeusb::controller;

// The part that every listing line shares, up to the serial number. This string and the other
// message constants must stay above kCases: they are initialised in order of definition within the
// file, and the table copies their text while it is being built.
const std::string kLine = "VID=0x16c0 PID=0x05dc vendor=\"" KINOVEX_USB_VENDOR_STRING
                          "\" product=\"" KINOVEX_USB_PRODUCT_STRING "\"";
const std::string kHint =
    "kinovex-list: a device that cannot be opened is mostly a permission problem: install the "
    "udev rule 70-kinovex.rules and replug the controller (see man kinovex-list)\n";
const std::string kNone = "kinovex-list: no controller found\n";

// A listing line; serial as it is shown, escaped.
std::string at(const char* bus, const char* device, const std::string& serial) {
    // Bus and device are passed as the three-digit text that is shown, so at("001", "002", "B2")
    // starts with "Bus 001 Device 002: " and ends with serial="B2" and a newline. An empty serial
    // leaves the whole field out.
    std::string line = std::string("Bus ") + bus + " Device " + device + ": " + kLine;
    if (!serial.empty()) {
        line += " serial=\"" + serial + "\"";
    }
    return line + "\n";
}

// Has the same vendor and product IDs and the same product string as a real controller; only the
// vendor string differs, so discovery has to read the strings to tell them apart.
fakeusb::Device lookalike(const std::string& serial) {
    return fakeusb::makeDevice(KINOVEX_USB_VID, KINOVEX_USB_PID, "other.maker",
                               KINOVEX_USB_PRODUCT_STRING, serial);
}

// Opening this device fails with the text that kCannotOpen expects. Its serial number "P7" appears
// in no expected output, since the strings are out of reach without an open.
fakeusb::Device forbidden() {
    fakeusb::Device d = controller("P7");
    d.openable = false;
    d.errorText = "Permission denied";
    return d;
}

fakeusb::Device unreadableSerial() {
    fakeusb::Device d = controller("X9");
    // The error is filed under the device's own serial string index, so the vendor and product
    // strings stay readable and the device is still recognised as a controller.
    d.stringErrors[d.iSerialNumber] = -EIO;
    d.rawStrings.erase(d.iSerialNumber);
    return d;
}

// Returns the whole content of a stream that has just been written. The rewind is needed twice
// over: the position is at the end, and C requires a repositioning or flush between writing and
// reading the same stream.
std::string readBack(std::FILE* f) {
    std::string text;
    std::rewind(f);
    // c is an int so that a 0xFF byte is not mistaken for EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

// One row of the table: the plugged-in devices and the filter go in; the exact text of both
// streams and the exit status are expected out. The streams are compared whole, so an extra or
// missing warning fails the row.
struct Case {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    std::string name;
    // Positions give the expected places, counted from 1: the second device of the first bus is
    // "Bus 001 Device 002". Look-alikes take up a position although they are not listed.
    std::vector<fakeusb::Bus> buses;
    const char* pattern; // KINOVEX_USB_SERIAL as the program passes it: null when unset or empty
    std::string out;
    std::string err;
    // In the table this is 0 as soon as one controller is listed, even next to one that cannot be
    // opened, and 1 when none is.
    int status;
};

// Found by GoogleTest through the argument's namespace; it makes a failing row show its name
// instead of a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ControllerList : public ::testing::TestWithParam<Case> {
  protected:
    // The fake's state is shared by the process, so the counters checked in the test body are
    // meaningful only when each row starts from a reset.
    void SetUp() override { fakeusb::reset(); }
    // Runs after the test body even when an ASSERT has cut it short, so the handle checks apply to
    // each row.
    void TearDown() override {
        EXPECT_EQ(fakeusb::openHandles(), 0) << "a device handle was left open";
        EXPECT_EQ(fakeusb::badHandleUses(), 0);
    }
};

// Only the warning itself; rows append kHint, and kNone as well when nothing could be listed,
// which also fixes the order of the messages.
const std::string kCannotOpen = "Warning: cannot open VID=0x16c0 PID=0x05dc: Permission denied\n";

// clang-format off
const Case kCases[] = {
    {"TwoControllers", {{controller("A1"), controller("B2")}}, nullptr,
     at("001", "001", "A1") + at("001", "002", "B2"), "", 0},
    {"FilterPicksTheSecond", {{controller("A1"), controller("B2")}}, "B*",
     at("001", "002", "B2"), "", 0},
    {"FilterMatchingBoth", {{controller("A1"), controller("B2")}}, "[AB]?",
     at("001", "001", "A1") + at("001", "002", "B2"), "", 0},
    {"FilterMatchingNone", {{controller("A1"), controller("B2")}}, "C*", "",
     "kinovex-list: no controller found with a serial number matching \"C*\" "
     "(KINOVEX_USB_SERIAL)\n", 1},
    {"NothingPluggedIn", {}, nullptr, "", kNone, 1},
    // Look-alikes with the same IDs are not listed, and do not shift the places of the others.
    {"ThreeOnTwoBusesBetweenLookalikes",
     {{controller("A1"), lookalike("B2")}, {lookalike("A1"), controller("B2"), controller("C3")}},
     nullptr, at("001", "001", "A1") + at("002", "002", "B2") + at("002", "003", "C3"), "", 0},
    {"FilterOnTheSecondBus",
     {{controller("A1"), lookalike("C3")}, {controller("C3")}}, "C3",
     at("002", "001", "C3"), "", 0},
    // Controllers without serial numbers are told apart by their places.
    {"TwoWithoutSerialNumbers", {{controller(""), controller("")}}, nullptr,
     at("001", "001", "") + at("001", "002", ""), "", 0},
    // A device's strings are shown escaped: nothing reaches the terminal raw, and one controller
    // is always one line, whatever its serial number holds.
    {"SerialNumberWithAQuote", {{controller("q\"1"), controller("B2")}}, nullptr,
     at("001", "001", "q\\\"1") + at("001", "002", "B2"), "", 0},
    {"EscapeSequencesInTheSerialNumber",
     {{controller("\x1b[2J\x1b]0;owned\x07"), controller("B2")}}, nullptr,
     at("001", "001", "\\x1b[2J\\x1b]0;owned\\x07") + at("001", "002", "B2"), "", 0},
    {"NewlineInTheSerialNumberStaysOneLine",
     {{controller("A1\nBus 009 Device 009: " + kLine + " serial=\"Z9")}}, nullptr,
     at("001", "001", "A1\\nBus 009 Device 009: VID=0x16c0 PID=0x05dc vendor=\\\"" KINOVEX_USB_VENDOR_STRING
        "\\\" product=\\\"Kavolid\\\" serial=\\\"Z9"), "", 0},
    {"FilterByTheExactSerialNumberWithANewline",
     {{controller("A1"), controller("B2\"\nWarning: cannot query serial ")}},
     "B2\"\nWarning: cannot query serial ",
     at("001", "002", "B2\\\"\\nWarning: cannot query serial "), "", 0},
    {"NoMatchNamesThePatternEscaped", {{controller("A1")}}, "C\x1b[2J",
     "", "kinovex-list: no controller found with a serial number matching \"C\\x1b[2J\" "
     "(KINOVEX_USB_SERIAL)\n", 1},
    {"CannotOpenShowsTheWarningAndTheHint", {{forbidden(), controller("B2")}}, nullptr,
     at("001", "002", "B2"), kCannotOpen + kHint, 0},
    {"OnlyOneThatCannotBeOpened", {{forbidden()}}, nullptr, "", kCannotOpen + kHint + kNone, 1},
    // An unreadable serial number is listed as none, with discovery's warning.
    {"UnreadableSerialNumber", {{unreadableSerial(), controller("B2")}}, nullptr,
     at("001", "001", "") + at("001", "002", "B2"),
     "Warning: cannot query serial for VID=0x16c0 PID=0x05dc: scripted failure\n", 0},
    {"UnreadableSerialNumberFiltered", {{unreadableSerial(), controller("B2")}}, "B2",
     at("001", "002", "B2"),
     "Warning: cannot query serial for VID=0x16c0 PID=0x05dc: scripted failure\n", 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Buses, ControllerList, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Runs the listing once per row with temporary files in place of stdout and stderr, then checks
// the text, the status and how the USB library was used.
TEST_P(ControllerList, ListsEachControllerAtItsPlace) {
    const Case& c = GetParam();
    // The buses have to be in place before the listing, which does its discovery within the single
    // call below.
    fakeusb::setBuses(c.buses);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // ASSERT rather than EXPECT: with a null stream the calls below could not go on.
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);

    const int status = kinovex::tool::listControllers(c.pattern, out, err);

    EXPECT_EQ(readBack(out), c.out);
    EXPECT_EQ(readBack(err), c.err);
    EXPECT_EQ(status, c.status);
    EXPECT_GE(fakeusb::initCount(), 1) << "libusb must be initialised before discovery";
    // One walk of the buses, each device opened once.
    std::size_t devices = 0;
    // Counts look-alikes and devices that cannot be opened too; the row with two and three devices
    // on its buses gives 5.
    for (const fakeusb::Bus& bus : c.buses) {
        devices += bus.size();
    }
    EXPECT_EQ(fakeusb::rescanCount(), 1);
    // A refused open counts as an attempt: the forbidden device next to "B2" gives one open and
    // one failed open for two devices. The sum also holds for filtered rows, because a serial
    // number can be compared with the pattern only after the device has been opened.
    EXPECT_EQ(static_cast<std::size_t>(fakeusb::openCount() + fakeusb::failedOpenCount()), devices);
    // Closing a tmpfile() stream also deletes the file, so nothing is left on disk between rows.
    std::fclose(out);
    std::fclose(err);
}

} // namespace
