// The all-servo operations when their staging buffer cannot be had: the array forms of operator
// new are replaced in this binary so that the nothrow one can be told to fail.
#include "KinovexLib.h"
#include "exported.h"
#include "fake_libusb.h"
#include "usb_identity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
bool failNothrowArrays = false;

void* allocate(std::size_t n) {
    return std::malloc(n ? n : 1);
}
} // namespace

// All array forms go through malloc and free, so that each pair matches.
void* operator new[](std::size_t n) {
    if (void* p = allocate(n)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return failNothrowArrays ? nullptr : allocate(n);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

class UsbWithoutMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeusb::plugInController();
        failNothrowArrays = true;
    }
    void TearDown() override { failNothrowArrays = false; }
};

TEST_F(UsbWithoutMemory, SetterReportsWriteErrorAndTouchesNoDevice) {
    std::vector<std::uint8_t> angles(10, 1), speeds(10, 2);
    EXPECT_EQ(setServos_usb(angles.data(), speeds.data(), 10), SERVO_ERR_WRITE);
    EXPECT_EQ(fakeusb::initCount(), 0);
    EXPECT_TRUE(fakeusb::controlCalls().empty());
}

TEST_F(UsbWithoutMemory, GetterReportsReadErrorAndLeavesOutputs) {
    std::vector<std::uint8_t> angles(10, 0x5A), speeds(10, 0x5A);
    EXPECT_EQ(getServos_usb(angles.data(), speeds.data(), 10), SERVO_ERR_READ);
    EXPECT_EQ(fakeusb::initCount(), 0);
    EXPECT_EQ(angles, std::vector<std::uint8_t>(10, 0x5A));
    EXPECT_EQ(speeds, std::vector<std::uint8_t>(10, 0x5A));
}

} // namespace
