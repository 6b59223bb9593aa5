// Every exported function that touches shared state waits for the library's lock: while another
// thread holds it, none of them gets anywhere, and each runs once the lock is free. Over the fake
// port and the libusb stand-in, so no call reaches a device or waits for real time.
#include "exported.h"
#include "exported_calls.h"
#include "fake_libusb.h"
#include "fake_port.h"
#include "library_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

using kinovex::test::ExportedCall;

class LibraryLockHeld : public ::testing::TestWithParam<ExportedCall> {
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
    std::optional<kinovex::LibraryLock> held;
    held.emplace();
    std::thread caller([&] {
        GetParam().call();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool ranWhileHeld = done;
    held.reset();
    caller.join();
    EXPECT_FALSE(ranWhileHeld) << GetParam().name << " ran while the lock was held";
    EXPECT_TRUE(done);
}

INSTANTIATE_TEST_SUITE_P(Exported, LibraryLockHeld,
                         ::testing::ValuesIn(kinovex::test::kExportedCalls),
                         [](const ::testing::TestParamInfo<ExportedCall>& info) {
                             return std::string(info.param.name);
                         });

// Nothing below the exported layer takes the lock, so a second take by its holder is a call from
// inside a call: it ends the program with a message rather than hanging it.
TEST(LibraryLockDeathTest, ASecondTakeByItsHolderEndsTheProgram) {
    EXPECT_DEATH(
        {
            const kinovex::LibraryLock outer;
            const kinovex::LibraryLock inner;
        },
        "library lock was taken again by the thread holding it");
}

} // namespace
