// Faults below the driver that a pseudo-terminal cannot produce.
#include "KinovexLib.h"
#include "fake_port.h"
#include "serial/servo_functions_uart.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct Operation {
    const char* name;
    std::function<std::uint8_t(std::uint8_t*, std::uint8_t*)> call;
};

const Operation kOperations[] = {
    {"setServo", [](std::uint8_t*, std::uint8_t*) { return setServo_uart(2, 120, 10); }},
    {"setConfigServo", [](std::uint8_t*, std::uint8_t*) { return setConfigServo_uart(1, 2, 3); }},
    {"setServos", [](std::uint8_t* a, std::uint8_t* b) { return setServos_uart(a, b, 2); }},
    {"getServo", [](std::uint8_t* a, std::uint8_t* b) { return getServo_uart(0, a, b); }},
    {"getConfigServo",
     [](std::uint8_t* a, std::uint8_t* b) { return getConfigServo_uart(0, a, b); }},
    {"getServos", [](std::uint8_t* a, std::uint8_t* b) { return getServos_uart(a, b, 2); }},
    {"isNotInMotion", [](std::uint8_t* a, std::uint8_t*) { return isNotInMotion_uart(a); }},
};

TEST(UartFakePort, ShortOrFailedWriteIsAWriteErrorAndNothingIsRead) {
    for (long writeResult : {1L, -1L}) {
        for (const Operation& op : kOperations) {
            fakeport::reset();
            setComport(0);
            // The controller would answer at once; the operation must not look.
            fakeport::queueInput("k\n");
            fakeport::queueWriteResult(writeResult);
            std::uint8_t a[2] = {0xAA, 0xAA}, b[2] = {0xAA, 0xAA};
            EXPECT_EQ(op.call(a, b), SERVO_ERR_WRITE) << op.name << " " << writeResult;
            EXPECT_EQ(fakeport::count(fakeport::Op::Read), 0) << op.name;
            EXPECT_EQ(fakeport::count(fakeport::Op::WaitReadable), 0) << op.name;
            EXPECT_EQ(fakeport::openHandles(), 0) << op.name << ": the port is closed";
            EXPECT_EQ(fakeport::badHandleUses(), 0) << op.name;
            EXPECT_EQ(a[0], 0xAA) << op.name;
            EXPECT_EQ(b[0], 0xAA) << op.name;
        }
    }
}

TEST(UartFakePort, FailingReadIsAReadErrorForGettersAndAWriteErrorForSetters) {
    for (const Operation& op : kOperations) {
        fakeport::reset();
        setComport(0);
        fakeport::queueReadFailure();
        std::uint8_t a[2] = {0xAA, 0xAA}, b[2] = {0xAA, 0xAA};
        const bool setter = std::string(op.name).rfind("set", 0) == 0;
        EXPECT_EQ(op.call(a, b), setter ? SERVO_ERR_WRITE : SERVO_ERR_READ) << op.name;
        EXPECT_EQ(fakeport::openHandles(), 0) << op.name;
        EXPECT_EQ(a[0], 0xAA) << op.name;
    }
}

} // namespace
