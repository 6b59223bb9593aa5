// Faults below the driver that a pseudo-terminal cannot produce.
#include "KinovexLib.h"
#include "exported.h"
#include "fake_port.h"
#include "operations.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kinovex::test::Operation;
using kinovex::test::Outputs;

const std::vector<Operation> kOperations = kinovex::test::operationsOver(kinovex::test::kUart);

// Nothing reached the caller's areas.
void expectUntouched(const Outputs& out, const char* name) {
    // A freshly built Outputs serves as the reference, so the comparison follows whatever its
    // constructor fills in.
    const Outputs untouched;
    EXPECT_EQ(out.a, untouched.a) << name;
    EXPECT_EQ(out.b, untouched.b) << name;
    EXPECT_EQ(out.flag, untouched.flag) << name;
    EXPECT_EQ(out.angles, untouched.angles) << name;
    EXPECT_EQ(out.speeds, untouched.speeds) << name;
}

TEST(UartFakePort, ShortOrFailedWriteIsAWriteErrorAndNothingIsRead) {
    // Even the shortest requests, such as "m\n", have two bytes, so a write result of 1 is a short
    // write for every operation; -1 is a failed one.
    for (long writeResult : {1L, -1L}) {
        for (const Operation& op : kOperations) {
            // Clears what the operation before has left, so it has to come first: the unread reply
            // or an old count would otherwise be charged to this one.
            fakeport::reset();
            setComport(0);
            // The controller would answer at once; the operation must not look.
            fakeport::queueInput("k\n");
            fakeport::queueWriteResult(writeResult);
            Outputs out;
            EXPECT_EQ(op.call(out), SERVO_ERR_WRITE) << op.name << " " << writeResult;
            EXPECT_EQ(fakeport::count(fakeport::Op::Read), 0) << op.name;
            EXPECT_EQ(fakeport::count(fakeport::Op::WaitReadable), 0) << op.name;
            EXPECT_EQ(fakeport::openHandles(), 0) << op.name << ": the port is closed";
            EXPECT_EQ(fakeport::badHandleUses(), 0) << op.name;
            expectUntouched(out, op.name);
        }
    }
}

TEST(UartFakePort, FailingReadIsAReadErrorForGettersAndAWriteErrorForSetters) {
    for (const Operation& op : kOperations) {
        fakeport::reset();
        setComport(0);
        fakeport::queueReadFailure();
        Outputs out;
        // A setter reads nothing but its acknowledgement, so a failing read leaves the setting
        // unconfirmed and is reported as a write error.
        EXPECT_EQ(op.call(out), op.setter ? SERVO_ERR_WRITE : SERVO_ERR_READ) << op.name;
        EXPECT_EQ(fakeport::openHandles(), 0) << op.name;
        expectUntouched(out, op.name);
    }
}

} // namespace
