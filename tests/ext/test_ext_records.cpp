// libkinovex-ext's records over the scripted libusb stand-in: one walk, one open per device, the
// strings as the device's exact bytes, the warnings, the matches.
#include "fake_libusb.h"
#include "kinovex_ext.h"
#include "usb_identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using fakeusb::controller;

// Gives each test an empty scripted bus and one owned record set. A test scripts its devices
// first, then calls list, because the walk happens inside that call and the records describe what
// it found.
class ExtRecords : public ::testing::Test {
  protected:
    void SetUp() override { fakeusb::reset(); }
    // The records are freed before the handles are counted, so a handle still open after the
    // release fails the test that caused it.
    void TearDown() override {
        kinovex_records_free(records_);
        EXPECT_EQ(fakeusb::openHandles(), 0) << "a device handle was left open";
        EXPECT_EQ(fakeusb::badHandleUses(), 0);
    }
    // Keeps the result in records_ for TearDown to free. Call it once per test: a second call
    // would overwrite the pointer to the first set.
    const kinovex_records* list(const char* pattern) {
        EXPECT_EQ(kinovex_list_controllers(pattern, &records_), 0);
        EXPECT_NE(records_, nullptr);
        return records_;
    }
    kinovex_records* records_ = nullptr;
};

// Fetches one string and checks that the reported length agrees with its terminator. The length
// starts at 99, so one the library never wrote fails the comparison. The bytes are copied, so the
// result outlives the records.
std::string stringOf(const kinovex_records* r, std::size_t i, int which, int* state = nullptr) {
    const char* bytes = nullptr;
    std::size_t length = 99;
    const int s = kinovex_record_string(r, i, which, &bytes, &length);
    if (state != nullptr) {
        *state = s;
    }
    EXPECT_EQ(std::strlen(bytes), length);
    return std::string(bytes, length);
}

TEST_F(ExtRecords, RecordsEveryCandidateOfOneWalkWithItsExactBytes) {
    // A quote, a line break followed by text shaped like a warning, control bytes and a byte above
    // 0x7f. All of it must come back as data, and none of it may surface as a warning.
    const std::string odd = "B2\"\nWarning: cannot query serial \x1b[2J\r\x1c\x7f\xe9";
    fakeusb::Device forbidden = controller("P7");
    forbidden.openable = false;
    forbidden.errorText = "Permission denied";
    fakeusb::Device unreadable = controller("X9");
    // This device opens but its serial number cannot be queried, unlike the forbidden one, which
    // fails at the open. With no pattern given it still counts as a match.
    unreadable.stringErrors[unreadable.iSerialNumber] = -EIO;
    unreadable.rawStrings.erase(unreadable.iSerialNumber);
    // Devices are numbered from 1 within each bus, so the records are expected in the order 1/1,
    // 1/2, 2/1, 2/2, 2/3. The other maker's device repeats serial A1 to show that a serial number
    // alone makes no match.
    fakeusb::setBuses({{controller("A1"), forbidden},
                       {fakeusb::makeDevice(KINOVEX_USB_VID, KINOVEX_USB_PID, "other.maker",
                                            KINOVEX_USB_PRODUCT_STRING, "A1"),
                        controller(odd), unreadable}});

    const kinovex_records* r = list(nullptr);
    ASSERT_EQ(kinovex_records_count(r), 5u);
    EXPECT_EQ(fakeusb::rescanCount(), 1);
    // Four opens succeed and one is refused, so each candidate is tried exactly once.
    EXPECT_EQ(fakeusb::openCount() + fakeusb::failedOpenCount(), 5);

    struct Want {
        unsigned bus, device;
        int matched;
        int serialState;
        std::string serial;
        std::string warning;
    };
    const Want wants[] = {
        {1, 1, 1, KINOVEX_STRING_READ, "A1", ""},
        {1, 2, 0, KINOVEX_STRING_NOT_READ, "",
         "Warning: cannot open VID=0x16c0 PID=0x05dc: Permission denied"},
        // Another maker's device with the controller's IDs: read, not a match.
        {2, 1, 0, KINOVEX_STRING_NOT_READ, "", ""},
        {2, 2, 1, KINOVEX_STRING_READ, odd, ""},
        {2, 3, 1, KINOVEX_STRING_UNREADABLE, "",
         "Warning: cannot query serial for VID=0x16c0 PID=0x05dc: scripted failure"},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const Want& w = wants[i];
        EXPECT_EQ(kinovex_record_bus(r, i), w.bus);
        EXPECT_EQ(kinovex_record_device(r, i), w.device);
        EXPECT_EQ(kinovex_record_vendor_id(r, i), unsigned{KINOVEX_USB_VID});
        EXPECT_EQ(kinovex_record_product_id(r, i), unsigned{KINOVEX_USB_PID});
        EXPECT_EQ(kinovex_record_matched(r, i), w.matched);
        int state = -2;
        EXPECT_EQ(stringOf(r, i, KINOVEX_SERIAL, &state), w.serial);
        EXPECT_EQ(state, w.serialState);
        EXPECT_EQ(kinovex_record_warning(r, i), w.warning);
    }
    int state = -2;
    // For the other maker's device the manufacturer is read and differs, and the product and
    // serial number are then left unread.
    EXPECT_EQ(stringOf(r, 2, KINOVEX_MANUFACTURER, &state), "other.maker");
    EXPECT_EQ(state, KINOVEX_STRING_READ);
    EXPECT_EQ(stringOf(r, 2, KINOVEX_PRODUCT, &state), "");
    EXPECT_EQ(state, KINOVEX_STRING_NOT_READ);
    EXPECT_EQ(stringOf(r, 3, KINOVEX_PRODUCT), KINOVEX_USB_PRODUCT_STRING);
}

TEST_F(ExtRecords, TheSerialPatternSelectsByTheExactBytes) {
    const std::string odd = "B2\"\nWarning: cannot query serial ";
    // "B2" is the beginning of the odd serial number, so a comparison that stopped at the quote or
    // the line break would wrongly match the first device.
    fakeusb::setBuses({{controller("B2"), controller(odd), controller("C3")}});
    const kinovex_records* r = list(odd.c_str());
    ASSERT_EQ(kinovex_records_count(r), 3u);
    EXPECT_EQ(kinovex_record_matched(r, 0), 0);
    EXPECT_EQ(kinovex_record_matched(r, 1), 1);
    EXPECT_EQ(kinovex_record_matched(r, 2), 0);
    EXPECT_EQ(stringOf(r, 1, KINOVEX_SERIAL), odd);
}

TEST_F(ExtRecords, AnEmptyPatternAcceptsEverySerialNumber) {
    fakeusb::setBuses({{controller("A1"), controller("")}});
    const kinovex_records* r = list("");
    ASSERT_EQ(kinovex_records_count(r), 2u);
    EXPECT_EQ(kinovex_record_matched(r, 0), 1);
    EXPECT_EQ(kinovex_record_matched(r, 1), 1);
    EXPECT_GE(fakeusb::initCount(), 1) << "the library initialises libusb itself";
}

TEST_F(ExtRecords, OutOfRangeAndNullAnswerEmpty) {
    fakeusb::setBuses({});
    // A walk that finds nothing still succeeds and yields a record set, so index 0 is already out
    // of range here.
    const kinovex_records* r = list(nullptr);
    EXPECT_EQ(kinovex_records_count(r), 0u);
    EXPECT_EQ(kinovex_records_count(nullptr), 0u);
    EXPECT_EQ(kinovex_record_bus(r, 0), 0u);
    EXPECT_EQ(kinovex_record_matched(nullptr, 0), 0);
    EXPECT_STREQ(kinovex_record_warning(r, 7), "");
    const char* bytes = nullptr;
    // Both outputs start with values that must be replaced: even when the answer is -1, the caller
    // gets an empty string and length 0.
    std::size_t length = 9;
    EXPECT_EQ(kinovex_record_string(r, 0, KINOVEX_SERIAL, &bytes, &length), -1);
    EXPECT_STREQ(bytes, "");
    EXPECT_EQ(length, 0u);
    // Null output pointers are accepted too.
    EXPECT_EQ(kinovex_record_string(r, 0, 3, nullptr, nullptr), -1);
    kinovex_records_free(nullptr);
}

TEST(ExtVersion, NamesTheHeadersVersion) {
    const std::string want = std::to_string(KINOVEX_EXT_VERSION_MAJOR) + "." +
                             std::to_string(KINOVEX_EXT_VERSION_MINOR) + "." +
                             std::to_string(KINOVEX_EXT_VERSION_PATCH);
    EXPECT_EQ(kinovex_ext_version(), want);
}

} // namespace
