/*
 * Drives usbOpenDevice and usbGetStringAscii against a scripted USB bus and checks their results,
 * their text output and which handles stay open. A test builds devices with dev(), alters copies
 * of them through unopenable() and unreadable(), installs them with setBuses() and then calls the
 * library. The scripted bus is global state, so the tables that run many searches reset it before
 * each case. A search answers 0 with an open handle that the test has to close, 1 when the last
 * candidate could not be opened or read, and 3 when nothing matched. Listings and warnings go into
 * Stream objects and are compared as whole strings.
 */
#include "exported.h"
#include "fake_libusb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using fakeusb::Bus;
using fakeusb::Device;

// Vendor ID of the devices that dev() builds. Tests that need a non-candidate use another vendor
// ID in the search or on the device.
constexpr std::uint16_t kVid = 0x16c0;

// Devices are told apart by their product ID.
Device dev(std::uint16_t pid, const std::string& manufacturer = "maker",
           const std::string& product = "Kavolid", const std::string& serial = "") {
    return fakeusb::makeDevice(kVid, pid, manufacturer, product, serial);
}

// Takes the device by value and returns the altered copy, so calls can be nested around dev()
// inside a table.
Device unopenable(Device d) {
    d.openable = false;
    return d;
}

// Both ways of reading the string fail: usb_get_string_simple and the descriptor request.
Device unreadable(Device d, int index) {
    // The index is the string's number in the device: 1 is the manufacturer, 2 the product and 3
    // the serial number.
    d.stringErrors[index] = -EPIPE;
    // Without this the descriptor request would still deliver the string, as
    // ReadsAStringThroughTheDescriptorFallback shows with the error alone.
    d.rawStrings.erase(index);
    return d;
}

// A stream the unit writes into, read back as a string. A file of its own in the working folder,
// opened in binary mode so that lines stay "\n": portable, unlike open_memstream, and unlike
// tmpfile(), which fails now and then under Wine with parallel tests.
class Stream {
  public:
    // path_ is declared before fp_ and so is initialised first; swapping the two members would
    // open the file by a string that does not exist yet.
    Stream() : path_(uniquePath()), fp_(std::fopen(path_.c_str(), "w+b")) {}
    // The file is closed before it is removed, because Windows does not delete a file that is
    // still open.
    ~Stream() {
        if (fp_ != nullptr) {
            std::fclose(fp_);
        }
        std::remove(path_.c_str());
    }
    // A copy would close the same FILE and remove the same path a second time.
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    FILE* fp() const { return fp_; }
    // Returns everything written so far. The write position is taken as the length, so it must
    // stand at the end of the file on entry; the last fseek puts it back there, and C also asks
    // for such a positioning call between reading and writing on one stream. A failing ftell gives
    // -1, which is clamped to 0 and yields an empty string.
    std::string str() {
        std::fflush(fp_);
        const long end = std::ftell(fp_);
        std::string text(static_cast<std::size_t>(std::max(end, 0L)), '\0');
        std::rewind(fp_);
        const std::size_t got = std::fread(text.data(), 1, text.size(), fp_);
        text.resize(got);
        std::fseek(fp_, 0, SEEK_END);
        return text;
    }

  private:
    static std::string uniquePath() {
        // One generator per process, seeded once. The 64-bit random number keeps streams alive at
        // the same time apart, both within a test and between test processes sharing the working
        // folder.
        static std::mt19937_64 random{std::random_device{}()};
        return "discovery-stream-" + std::to_string(random()) + ".txt";
    }
    std::string path_;
    FILE* fp_;
};

// A marker that is neither null nor a real handle, so a test can tell an output left alone from
// one set to null. It must not be dereferenced or closed.
usb_dev_handle* const kUnwritten = reinterpret_cast<usb_dev_handle*>(std::uintptr_t{0x5a5a});

// Identifies an opened device by its product ID; -1 lies outside the 16-bit range, so it cannot be
// mistaken for a device.
int foundPid(usb_dev_handle* h) {
    struct usb_device* d = usb_device(h);
    return d ? d->descriptor.idProduct : -1;
}

// Each test starts from a reset bus and ends with the check that no call used a bad handle. Tests
// that reset the bus in a loop can repeat that check inside the loop.
class Discovery : public ::testing::Test {
  protected:
    void SetUp() override { fakeusb::reset(); }
    void TearDown() override { EXPECT_EQ(fakeusb::badHandleUses(), 0); }
};

// One search and its outcome. The outer list of buses holds the buses, each inner list the devices
// on one of them, in the order they are walked. ID 0 and a null pattern accept any device.
struct SearchCase {
    const char* name;
    std::vector<Bus> buses;
    int vid, pid;
    const char* vendorPattern;
    const char* productPattern;
    const char* serialPattern;
    int result;
    int found; // product ID of the device handed out, -1 for none
};

// Only devices that pass the ID test change the pending result. With "maker" wanted, an unopenable
// device followed by a readable "other" ends in 3, while the reverse order ends in 1. In the case
// with product ID 1, the second device fails on its ID and the earlier 1 stands. A serial number
// that cannot be read is compared as empty: "*" accepts it and gives 0, "?*" does not and gives 1.
TEST_F(Discovery, SearchResultFollowsTheLastCandidate) {
    // clang-format off
    const SearchCase cases[] = {
        // name, buses
        //  vid, pid, manufacturer, product and serial patterns, result, product ID handed out
        {"no bus", {}, 0, 0, nullptr, nullptr, nullptr, 3, -1},
        {"empty buses", {{}, {}}, 0, 0, nullptr, nullptr, nullptr, 3, -1},
        {"vendor ID differs", {{dev(1)}}, 0x1234, 0, nullptr, nullptr, nullptr, 3, -1},
        {"product ID differs", {{dev(1)}}, kVid, 2, nullptr, nullptr, nullptr, 3, -1},
        {"IDs select the device", {{dev(1), dev(2)}}, kVid, 2, nullptr, nullptr, nullptr, 0, 2},
        {"IDs 0 and null patterns: first openable and readable device",
         {{unopenable(dev(1)), unreadable(dev(2), 1)}, {unreadable(dev(3), 2), dev(4), dev(5)}},
         0, 0, nullptr, nullptr, nullptr, 0, 4},
        {"unopenable last candidate", {{unopenable(dev(1))}},
         0, 0, nullptr, nullptr, nullptr, 1, -1},
        {"unopenable, then a readable mismatch", {{unopenable(dev(1))}, {dev(2, "other")}},
         0, 0, "maker", nullptr, nullptr, 3, -1},
        {"readable mismatch, then unopenable", {{dev(1, "other"), unopenable(dev(2))}},
         0, 0, "maker", nullptr, nullptr, 1, -1},
        {"mismatch, then unreadable product", {{dev(1, "x"), unreadable(dev(2), 2)}},
         0, 0, "maker", nullptr, nullptr, 1, -1},
        {"ID mismatch after a failure leaves the failure", {{unopenable(dev(1)), dev(2)}},
         0, 1, nullptr, nullptr, nullptr, 1, -1},
        {"product pattern mismatch", {{dev(1, "maker", "Other")}},
         0, 0, nullptr, "Kavolid", nullptr, 3, -1},
        {"no manufacturer string matches null", {{dev(1, "")}},
         0, 0, nullptr, nullptr, nullptr, 0, 1},
        {"no manufacturer string matches *", {{dev(1, "")}}, 0, 0, "*", nullptr, nullptr, 0, 1},
        {"no manufacturer string is not Kavolid", {{dev(1, "")}},
         0, 0, "Kavolid", nullptr, nullptr, 3, -1},
        {"serial unreadable, null pattern: found", {{unreadable(dev(1, "m", "p", "s"), 3)}},
         0, 0, nullptr, nullptr, nullptr, 0, 1},
        {"serial unreadable, pattern matching empty: found",
         {{unreadable(dev(1, "m", "p", "s"), 3)}},
         0, 0, nullptr, nullptr, "*", 0, 1},
        {"serial unreadable, pattern needing a character: access error",
         {{unreadable(dev(1, "m", "p", "s"), 3)}},
         0, 0, nullptr, nullptr, "?*", 1, -1},
        {"serial unreadable counts as empty, not as the leftover buffer",
         {{unreadable(dev(1, "m", "p", "s"), 3)}},
         0, 0, nullptr, nullptr, "stale", 1, -1},
        {"serial unreadable, then a good device", {{unreadable(dev(1, "m", "p", "s"), 3), dev(2)}},
         0, 0, nullptr, nullptr, "?*", 3, -1},
        {"serial read and mismatch", {{dev(1, "m", "p", "abc")}},
         0, 0, nullptr, nullptr, "abd", 3, -1},
        {"serial read and match", {{dev(1, "m", "p", "A1"), dev(2, "m", "p", "B2")}},
         0, 0, nullptr, nullptr, "B?", 0, 2},
        {"all three patterns", {{dev(1, "maker", "Kavolid", "7"), dev(2, "maker", "Kavolid", "8")}},
         kVid, 2, "maker", "Kavolid", "8", 0, 2},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, so the handle counts below belong to this case
        // alone.
        fakeusb::reset();
        fakeusb::setBuses(c.buses);
        usb_dev_handle* h = kUnwritten;
        EXPECT_EQ(usbOpenDevice(&h, c.vid, c.vendorPattern, c.pid, c.productPattern,
                                c.serialPattern, nullptr, nullptr),
                  c.result);
        if (c.found < 0) {
            // A failed search leaves the caller's pointer as it was and closes each device it
            // opened on the way.
            EXPECT_EQ(h, kUnwritten);
            EXPECT_EQ(fakeusb::openHandles(), 0);
        } else {
            // Must stop the test here, since foundPid() and usb_close() would otherwise be given
            // the marker as if it were a handle.
            ASSERT_NE(h, kUnwritten);
            EXPECT_EQ(foundPid(h), c.found);
            // Just the device handed out remains open. In the case that finds product 4, devices 2
            // and 3 were opened for their strings and have to be closed again.
            EXPECT_EQ(fakeusb::openHandles(), 1);
            usb_close(h);
        }
        EXPECT_EQ(fakeusb::badHandleUses(), 0);
    }
}

TEST_F(Discovery, PassesOverNonCandidatesAndStopsAtTheFirstMatch) {
    // Product ID 0 and null patterns would accept 2, 3 and 4 alike, so the result depends on walk
    // order alone.
    fakeusb::setBuses({{fakeusb::makeDevice(0x1111, 1, "a", "b"), dev(2), dev(3)}, {dev(4)}});
    usb_dev_handle* h = nullptr;
    ASSERT_EQ(usbOpenDevice(&h, kVid, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(foundPid(h), 2);
    EXPECT_EQ(fakeusb::openCount(), 1); // neither the other vendor's device nor later ones
    usb_close(h);
}

TEST_F(Discovery, RescansOnEveryCallWithoutInitialisingLibusb) {
    // The first search runs on the reset, empty bus and gives 3. Device 7 appears only afterwards,
    // so a device list kept from the first call would miss it.
    usb_dev_handle* h = kUnwritten;
    EXPECT_EQ(usbOpenDevice(&h, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 3);
    fakeusb::setBuses({{dev(7)}});
    ASSERT_EQ(usbOpenDevice(&h, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(foundPid(h), 7);
    usb_close(h);
    EXPECT_EQ(fakeusb::rescanCount(), 2);
    EXPECT_EQ(fakeusb::findBussesCount(), 2);
    // Initialising libusb is left to the caller.
    EXPECT_EQ(fakeusb::initCount(), 0);
}

TEST_F(Discovery, ReadsAStringThroughTheDescriptorFallback) {
    Device d = dev(1, "maker");
    d.stringErrors[1] = -EPIPE; // usb_get_string_simple fails, the direct request works
    fakeusb::setBuses({{d}});
    usb_dev_handle* h = nullptr;
    ASSERT_EQ(usbOpenDevice(&h, 0, "maker", 0, nullptr, nullptr, nullptr, nullptr), 0);
    usb_close(h);
    // The product string is read as well, even with a null pattern, but its simple read works and
    // adds no control request.
    ASSERT_EQ(fakeusb::controlCalls().size(), 1u);
    // The high byte 3 is the string descriptor type, the low byte 1 the manufacturer's string
    // index.
    EXPECT_EQ(fakeusb::controlCalls()[0].value, 0x0301);
}

struct WarningCase {
    const char* name;
    Device device;
    const char* serialPattern;
    int result;
    const char* warning;
};

// A warning and the result are separate matters: an unreadable serial number is reported even
// where the null pattern still accepts the device, while a plain mismatch writes nothing.
TEST_F(Discovery, WritesOneWarningPerFailure) {
    auto odd = [](Device d) {
        d.idVendor = 0xabcd; // lower-case hex, padded to four digits
        d.idProduct = 0x00ef;
        // The warning quotes this text after the last colon. A device without it reports "scripted
        // failure", as the listing test below expects.
        d.errorText = "Input/output error";
        return d;
    };
    const WarningCase cases[] = {
        {"open", unopenable(odd(dev(1))), nullptr, 1,
         "Warning: cannot open VID=0xabcd PID=0x00ef: Input/output error\n"},
        {"manufacturer", unreadable(odd(dev(1)), 1), nullptr, 1,
         "Warning: cannot query manufacturer for VID=0xabcd PID=0x00ef: Input/output error\n"},
        {"product", unreadable(odd(dev(1)), 2), nullptr, 1,
         "Warning: cannot query product for VID=0xabcd PID=0x00ef: Input/output error\n"},
        {"serial, device still found", unreadable(odd(dev(1, "m", "p", "s")), 3), nullptr, 0,
         "Warning: cannot query serial for VID=0xabcd PID=0x00ef: Input/output error\n"},
        {"serial, device then rejected", unreadable(odd(dev(1, "m", "p", "s")), 3), "s", 1,
         "Warning: cannot query serial for VID=0xabcd PID=0x00ef: Input/output error\n"},
        {"nothing fails", odd(dev(1, "m", "p", "s")), "x", 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream only receives text: the outcome is the same without it.
        for (bool withStream : {true, false}) {
            fakeusb::reset();
            fakeusb::setBuses({{c.device}});
            // Created in both rounds, so that the round without a stream can show that nothing was
            // written to it.
            Stream warnings;
            usb_dev_handle* h = nullptr;
            EXPECT_EQ(usbOpenDevice(&h, 0, nullptr, 0, nullptr, c.serialPattern, nullptr,
                                    withStream ? warnings.fp() : nullptr),
                      c.result);
            EXPECT_EQ(warnings.str(), withStream ? c.warning : "");
            // Only the case with a null serial pattern gets a handle; the others must come back
            // with everything closed already.
            if (c.result == 0) {
                usb_close(h);
            }
            EXPECT_EQ(fakeusb::openHandles(), 0);
        }
    }
}

// A listing stream turns the search into a walk over all devices: matches are printed, none is
// handed out, and the handle argument is not written. The serial field is left out for a device
// whose serial number is empty, as for 0x05dc.
TEST_F(Discovery, ListingModePrintsEveryMatchInWalkOrderAndClosesAll) {
    Device other = fakeusb::makeDevice(0x0403, 0x6001, "FTDI", "Kavolid", "Z");
    fakeusb::setBuses({
        {dev(0x05dc, "maker", "Kavolid"), unopenable(dev(0x0002)), dev(0x0003, "maker", "Other")},
        {other, dev(0x0abc, "maker", "Kavolid", "SN-1")},
    });
    Stream list, warnings;
    usb_dev_handle* h = kUnwritten;
    EXPECT_EQ(usbOpenDevice(&h, kVid, nullptr, 0, "Kavolid", nullptr, list.fp(), warnings.fp()), 0);
    EXPECT_EQ(list.str(), "VID=0x16c0 PID=0x05dc vendor=\"maker\" product=\"Kavolid\"\n"
                          "VID=0x16c0 PID=0x0abc vendor=\"maker\" product=\"Kavolid\" "
                          "serial=\"SN-1\"\n");
    EXPECT_EQ(warnings.str(), "Warning: cannot open VID=0x16c0 PID=0x0002: scripted failure\n");
    EXPECT_EQ(h, kUnwritten);
    EXPECT_EQ(fakeusb::openHandles(), 0);
    // Four of the five devices have the wanted vendor ID. Device 0x0002 fails to open and is not
    // counted, which leaves 0x05dc, 0x0003 and 0x0abc.
    EXPECT_EQ(fakeusb::openCount(), 3);
}

// The listing line's format cannot be broken from the device: its strings are shown escaped, so a
// device is always one line and no control byte reaches the stream. The patterns still see the
// raw bytes.
TEST_F(Discovery, ListingModeEscapesTheDevicesStrings) {
    // The second serial number imitates the end of a line and a further device entry; its newline
    // and quotes must come out escaped within the one line.
    fakeusb::setBuses({{
        dev(1, "ma\"ker", "Kav\\olid", "\x1b[2J\x1b]0;title\x07"),
        dev(2, "maker", "Kavolid", "A1\nVID=0x16c0 PID=0x0009 vendor=\"x\" product=\"y\""),
        dev(3, "maker", "Kavolid", "\r\t\x7f\x80\xff"),
    }});
    Stream list;
    // A null handle pointer is accepted here because listing hands out no device.
    EXPECT_EQ(usbOpenDevice(nullptr, kVid, nullptr, 0, nullptr, "*", list.fp(), nullptr), 0);
    EXPECT_EQ(list.str(),
              "VID=0x16c0 PID=0x0001 vendor=\"ma\\\"ker\" product=\"Kav\\\\olid\" "
              "serial=\"\\x1b[2J\\x1b]0;title\\x07\"\n"
              "VID=0x16c0 PID=0x0002 vendor=\"maker\" product=\"Kavolid\" serial=\"A1\\nVID=0x16c0 "
              "PID=0x0009 vendor=\\\"x\\\" product=\\\"y\\\"\"\n"
              "VID=0x16c0 PID=0x0003 vendor=\"maker\" product=\"Kavolid\" "
              "serial=\"\\r\\t\\x7f\\x80\\xff\"\n");

    // The patterns hold a bare quote and a bare escape byte, so they match only if compared with
    // the unescaped strings. "[[]" is a class with '[' as its one member, since a lone '[' would
    // open a class.
    Stream exact;
    EXPECT_EQ(
        usbOpenDevice(nullptr, kVid, "ma\"ker", 0, nullptr, "\x1b[[]2J*", exact.fp(), nullptr), 0);
    EXPECT_EQ(exact.str(), "VID=0x16c0 PID=0x0001 vendor=\"ma\\\"ker\" product=\"Kav\\\\olid\" "
                           "serial=\"\\x1b[2J\\x1b]0;title\\x07\"\n");
}

// Without a listing stream these three scenes would give 3, 3 and 1: no device, a mismatch, and a
// last candidate whose manufacturer cannot be read.
TEST_F(Discovery, ListingModeReportsSuccessWhateverHappened) {
    const std::vector<Bus> scenes[] = {
        {},
        {{dev(1, "other")}},
        {{unopenable(dev(1)), unreadable(dev(2), 1)}},
    };
    for (const auto& buses : scenes) {
        fakeusb::reset();
        fakeusb::setBuses(buses);
        Stream list;
        usb_dev_handle* h = kUnwritten;
        EXPECT_EQ(usbOpenDevice(&h, 0, "maker", 0, nullptr, nullptr, list.fp(), nullptr), 0);
        EXPECT_EQ(list.str(), "");
        EXPECT_EQ(h, kUnwritten);
        EXPECT_EQ(fakeusb::openHandles(), 0);
    }
}

// The matcher, reached as the library reaches it: the device's manufacturer string is the text.
struct PatternCase {
    const char* pattern; // null: no pattern
    const char* text;
    bool match;
};

// The other arguments accept any device, so the manufacturer pattern alone decides between 0 and
// 3.
TEST_F(Discovery, ManufacturerPatternLanguage) {
    // A ']' directly after "[" or "[^" is a member, not the end of the class. In "[a-c-e]" the end
    // of the first range starts the next, so 'd' falls into c-e. A reversed range such as "[z-a]"
    // is empty. A star has to retry: "*ab" on "aab" fails from the first 'a' and succeeds from the
    // second. Character order is signed: 0xE0 is -32 and 'a' is 97, so 0xE9 (-23) and 'A' (65) lie
    // inside that range and 'b' (98) does not.
    const PatternCase cases[] = {
        {nullptr, "", true},
        {nullptr, "anything", true},
        {"", "", true},
        {"", "a", false},
        {"abc", "abc", true},
        {"abc", "ABC", false},
        {"abc", "abcd", false},
        {"abc", "ab", false},
        {"*", "", true},
        {"***", "abc", true},
        {"?", "", false},
        {"?", "x", true},
        {"?", "xy", false},
        {"a*", "a", true},
        {"*a", "", false},
        {"*a", "bba", true},
        {"a*b", "axxb", true},
        {"a*b", "ab", true},
        {"a*b", "axxbc", false},
        {"a**b*c", "abxbc", true},
        {"*ab", "aab", true},
        {"*a?", "ba", false},
        {"*a*b", "xaxxbb", true},
        {"[]a]", "]", true},
        {"[]a]", "a", true},
        {"[]a]", "b", false},
        {"[a-]", "a", true},
        {"[a-]", "-", true},
        {"[a-]", "b", false},
        {"[-a]", "-", true},
        {"[-a]", "a", true},
        {"[^a-z]", "K", true},
        {"[^a-z]", "k", false},
        {"[^]a]", "]", false},
        {"[^]a]", "b", true},
        {"[^-]", "-", false},
        {"[z-a]", "z", false},
        {"[z-a]", "a", false},
        {"[z-a]", "m", false},
        {"[a-c-e]", "d", true},
        {"[a-c-e]", "f", false},
        {"[ -~]", "A", true},
        {"[ -~]", "\xe9", false},
        {"[\xe0-a]", "\xe9", true}, // signed: 0xE0..0xFF, then 0x00..'a'
        {"[\xe0-a]", "A", true},
        {"[\xe0-a]", "b", false},
        {"[ab]c", "bc", true},
        {"[ab]c", "a]c", false},
        {"[ab]", "", false},
        {"x[*]", "x*", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"\\?", "?", true},
        {"\\?", "x", false},
        {"\\[a]", "[a]", true},
        {"\\\\", "\\", true},
        {"a\\", "a", false},
        {"a\\", "a\\", false},
        {"\\", "", false},
        // Classes without their ']' match nothing and are never read past the zero.
        {"[abc", "a", false},
        {"[abc", "[abc", false},
        {"[a-", "a", false},
        {"[a-", "-", false},
        {"[]", "]", false},
        {"[]", "", false},
        {"[", "[", false},
        {"[^", "x", false},
        {"[^]", "x", false},
        {"*[ab", "xxa", false},
        {"a[", "a", false},
    };
    for (const auto& c : cases) {
        // The pattern in a heap block of its exact size: under the address sanitizer a read
        // past its terminator is caught.
        std::vector<char> pattern;
        if (c.pattern) {
            // The added 1 copies the terminating zero too, so even the empty pattern occupies one
            // byte.
            pattern.assign(c.pattern, c.pattern + std::string(c.pattern).size() + 1);
        }
        // Null is decided by the case and not by the vector, because data() of an empty vector may
        // or may not be null.
        const char* p = c.pattern ? pattern.data() : nullptr;
        SCOPED_TRACE(std::string("pattern \"") + (c.pattern ? c.pattern : "(null)") + "\" text \"" +
                     c.text + "\"");
        fakeusb::reset();
        fakeusb::setBuses({{dev(1, c.text)}});
        usb_dev_handle* h = nullptr;
        const int rc = usbOpenDevice(&h, 0, p, 0, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(rc, c.match ? 0 : 3);
        // Goes by the actual result, so a match that was not expected is closed as well.
        if (rc == 0) {
            usb_close(h);
        }
    }
}

// usbGetStringAscii on an open handle whose usb_get_string_simple fails, so the raw descriptor
// reply decides.
class StringFallback : public Discovery {
  protected:
    // Opens the first device of the first bus directly. The two find calls must come first, as
    // they fill the list that usb_get_busses() returns. Only string 5 is made to fail, so tests
    // have to ask for that index.
    usb_dev_handle* openWithFailingSimpleRead() {
        Device d = dev(1);
        d.stringErrors[5] = -EPIPE;
        fakeusb::setBuses({{d}});
        usb_find_busses();
        usb_find_devices();
        handle_ = usb_open(usb_get_busses()->devices);
        return handle_;
    }
    // The handle is closed before the base class checks for bad handle uses, so this close is
    // covered by the check too.
    void TearDown() override {
        if (handle_) {
            usb_close(handle_);
        }
        Discovery::TearDown();
    }
    usb_dev_handle* handle_ = nullptr;
};

// The reply is a raw string descriptor: a length byte, the type byte 3, then UTF-16 code units
// with the low byte first. The text is what must stand in the buffer, and its length is the
// expected return value.
struct FallbackCase {
    const char* name;
    std::vector<std::uint8_t> reply;
    int buflen;
    const char* text;
};

TEST_F(StringFallback, ConvertsTheRawDescriptor) {
    // The declared length counts the two header bytes, and the smaller of it and the bytes
    // received applies. Length 7 gives (7 - 2) / 2 = 2 characters; length 40 with 6 bytes received
    // gives (6 - 2) / 2 = 2. The bytes 0x42, 0x01 form 0x0142, which does not fit one byte and
    // becomes '?'. With buflen 3, two characters and the terminator fit. A wrong type or a reply
    // without characters gives an empty string and 0, not an error.
    const FallbackCase cases[] = {
        {"length 8", {8, 3, 'a', 0, 'b', 0, 'c', 0}, 256, "abc"},
        {"length 7 drops the odd byte", {7, 3, 'a', 0, 'b', 0, 'c', 0}, 256, "ab"},
        {"code unit above 0xFF", {8, 3, 'a', 0, 0x42, 0x01, 'c', 0}, 256, "a?c"},
        {"buflen 3", {8, 3, 'a', 0, 'b', 0, 'c', 0}, 3, "ab"},
        {"buflen 1", {8, 3, 'a', 0, 'b', 0, 'c', 0}, 1, ""},
        {"length beyond the bytes received", {40, 3, 'a', 0, 'b', 0}, 256, "ab"},
        {"length 2, no characters", {2, 3, 'a', 0}, 256, ""},
        {"length 0", {0, 3, 'a', 0}, 256, ""},
        {"wrong descriptor type", {8, 2, 'a', 0, 'b', 0, 'c', 0}, 256, ""},
        {"one byte", {8}, 256, ""},
        {"no bytes", {}, 256, ""},
    };
    openWithFailingSimpleRead();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One reply is queued for the one request of each call; the open handle is shared by all
        // cases.
        fakeusb::queueControlResults({fakeusb::ControlResult::reply(c.reply)});
        // Larger than the largest buflen, so at least 44 filler bytes lie behind the permitted
        // area and reveal a write past it.
        char buf[300];
        std::fill(std::begin(buf), std::end(buf), '#');
        const int n = usbGetStringAscii(handle_, 5, buf, c.buflen);
        EXPECT_EQ(n, static_cast<int>(std::string(c.text).size()));
        EXPECT_STREQ(buf, c.text);
        for (int i = c.buflen; i < static_cast<int>(sizeof buf); ++i) {
            ASSERT_EQ(buf[i], '#') << "byte " << i << " written";
        }
    }
}

TEST_F(StringFallback, SendsAStandardGetDescriptorRequest) {
    openWithFailingSimpleRead();
    fakeusb::queueControlResults({fakeusb::ControlResult::reply({4, 3, 'x', 0})});
    char buf[256];
    ASSERT_EQ(usbGetStringAscii(handle_, 5, buf, sizeof buf), 1);
    ASSERT_EQ(fakeusb::controlCalls().size(), 1u);
    const auto& call = fakeusb::controlCalls()[0];
    EXPECT_EQ(call.handle, handle_);
    // 0x80 marks a standard request to the device with data coming back, and request 6 is
    // GET_DESCRIPTOR. The value 0x0305 combines the string type 3 with index 5, and the index
    // field 0x0409 asks for US English. The timeout is in milliseconds.
    EXPECT_EQ(call.requesttype, 0x80);
    EXPECT_EQ(call.request, 6);
    EXPECT_EQ(call.value, 0x0305);
    EXPECT_EQ(call.index, 0x0409);
    EXPECT_EQ(call.size, 256);
    EXPECT_EQ(call.timeout, 5000);
}

// The negative code comes back unchanged, which lets a caller tell a failed request from an empty
// string, whose result is 0.
TEST_F(StringFallback, PassesBackTheRequestError) {
    openWithFailingSimpleRead();
    fakeusb::queueControlResults({fakeusb::ControlResult::fail(-ETIMEDOUT)});
    char buf[256];
    EXPECT_EQ(usbGetStringAscii(handle_, 5, buf, sizeof buf), -ETIMEDOUT);
}

TEST_F(Discovery, UsesTheSimpleReadWhenItWorks) {
    fakeusb::setBuses({{dev(1, "maker")}});
    usb_find_busses();
    usb_find_devices();
    usb_dev_handle* h = usb_open(usb_get_busses()->devices);
    // Holds three characters and the terminator, so "maker" is cut to "mak" and the result counts
    // 3.
    char buf[4];
    EXPECT_EQ(usbGetStringAscii(h, 1, buf, sizeof buf), 3); // libusb cuts to the buffer
    EXPECT_STREQ(buf, "mak");
    // Checked before the zero-length call, so it speaks only for the read that succeeded.
    EXPECT_TRUE(fakeusb::controlCalls().empty());
    char none[1] = {'#'};
    EXPECT_LT(usbGetStringAscii(h, 1, none, 0), 0); // no room even for the terminator
    EXPECT_EQ(none[0], '#');
    // This fixture keeps no handle of its own, so the test has to close it.
    usb_close(h);
}

} // namespace
