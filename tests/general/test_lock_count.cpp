// One exported call takes the library lock exactly once: the exported layer locks, and nothing
// below it locks again or calls back into an exported function. The lock here is the counting
// stand-in, linked in place of the platform's; the port and libusb are the scripted fakes, with a
// controller that answers, so that each call runs its whole way (open, write, read, close,
// discovery, transfers) and not only its first failure.
#include "KinovexLib.h"
#include "counting_lock.h"
#include "exported.h"
#include "exported_calls.h"
#include "fake_libusb.h"
#include "fake_port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using kinovex::test::ExportedCall;

class OneCall : public ::testing::TestWithParam<ExportedCall> {
  protected:
    void TearDown() override { CloseComport(0); }
};

TEST_P(OneCall, TakesTheLibraryLockOnce) {
    // Both transports, so that the public operations run through either.
    for (const std::uint8_t transport : {0, 1}) {
        SCOPED_TRACE(transport == 0 ? "USB selected" : "serial selected");
        fakeport::reset();
        fakeusb::reset();
        fakeusb::plugInController();
        ASSERT_EQ(OpenComport(0, 9600), 0);
        fakeport::queueInput("k\n");
        setComport(0);
        usedInterface = transport;

        countinglock::reset();
        GetParam().call();
        EXPECT_EQ(countinglock::takes(), 1) << GetParam().name;
        EXPECT_EQ(countinglock::deepest(), 1) << GetParam().name;
    }
}

INSTANTIATE_TEST_SUITE_P(Exported, OneCall, ::testing::ValuesIn(kinovex::test::kExportedCalls),
                         [](const ::testing::TestParamInfo<ExportedCall>& info) {
                             return std::string(info.param.name);
                         });

// The value rules and the codec touch nothing shared, and take no lock at all.
TEST(PureFunctions, TakeNoLock) {
    unsigned char text[8] = {};
    unsigned char* cursor = text;
    countinglock::reset();
    checkValueRange(3);
    convertSpeed(3);
    appendItoa(12, text);
    appendChar(';', text);
    getEndPointer(text);
    getBufferLength(text);
    ascii_to_binary(&cursor);
    EXPECT_EQ(countinglock::takes(), 0);
}

} // namespace
