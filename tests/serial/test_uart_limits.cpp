// Time limits, refusals and ports that cannot be opened.
#include "KinovexLib.h"
#include "exported.h"
#include "operations.h"
#include "pty_peer.h"
#include "uart_wire.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

namespace {

using kinovex::test::exchangeWith;
using kinovex::test::PtyPeer;
using std::chrono::milliseconds;

// The output bytes start as 0xAA, so a failed getter that wrote to them would show.
class UartLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        peer_.bindPort(0);
        setComport(0);
    }
    PtyPeer peer_;
    std::uint8_t a_ = 0xAA, b_ = 0xAA;
};

// The reply limit is 1000 ms: no sooner, and not much later even on a loaded machine.
void expectReplyLimit(std::chrono::steady_clock::duration took) {
    EXPECT_GE(took, milliseconds(1000));
    EXPECT_LT(took, milliseconds(1000 + 400));
}

TEST_F(UartLimits, SilentControllerFailsASetterAsAWriteAfterTheLimit) {
    // An empty reply makes the peer stay silent. The speed travels inverted, 254 - 10 = 244, while
    // the angle goes out as given.
    const auto r = exchangeWith(peer_, "", [] { return setServo_uart(2, 120, 10); });
    EXPECT_EQ(r.request, "q2;120;244;\n");
    EXPECT_EQ(r.code, SERVO_ERR_WRITE);
    expectReplyLimit(r.took);
}

TEST_F(UartLimits, SilentControllerFailsAGetterAsAReadAfterTheLimit) {
    const auto r = exchangeWith(peer_, "", [&] { return getServo_uart(3, &a_, &b_); });
    EXPECT_EQ(r.request, "h3;\n");
    EXPECT_EQ(r.code, SERVO_ERR_READ);
    expectReplyLimit(r.took);
    EXPECT_EQ(a_, 0xAA);
    EXPECT_EQ(b_, 0xAA);
}

TEST_F(UartLimits, LateReplyFailsAndIsNotTakenByTheNextExchange) {
    // The reply is held back for 1200 ms, 200 ms past the limit, so the getter has given up before
    // it arrives.
    const auto late = exchangeWith(
        peer_, "120;244;\n", [&] { return getServo_uart(3, &a_, &b_); }, 1200);
    EXPECT_EQ(late.code, SERVO_ERR_READ);
    expectReplyLimit(late.took);
    EXPECT_EQ(a_, 0xAA);
    // The late reply now waits on the line; the next exchange gets its own answer.
    const auto next = exchangeWith(peer_, "5;250;\n", [&] { return getServo_uart(4, &a_, &b_); });
    EXPECT_EQ(next.request, "h4;\n");
    EXPECT_EQ(next.code, SERVO_OK);
    EXPECT_EQ(a_, 5);
    EXPECT_EQ(b_, 4);
}

TEST_F(UartLimits, CountsBeyondTheSingleByteLengthsAreRefusedWithoutTouchingTheLine) {
    std::array<std::uint8_t, 255> angles{}, speeds{};
    // 31 servos need 1 + 62 * 4 + 1 = 250 bytes at three digits a field, which one byte can count;
    // 32 need 258, which it cannot. 255 is the other end of the refused range.
    for (std::uint8_t n : {std::uint8_t{32}, std::uint8_t{255}}) {
        angles.fill(0xAA);
        speeds.fill(0xAA);
        EXPECT_EQ(setServos_uart(angles.data(), speeds.data(), n), SERVO_ERR_WRITE) << int(n);
        EXPECT_EQ(getServos_uart(angles.data(), speeds.data(), n), SERVO_ERR_READ) << int(n);
        EXPECT_EQ(peer_.readFor(100), "") << int(n);
        EXPECT_EQ(angles[0], 0xAA);
        EXPECT_EQ(speeds[n - 1], 0xAA);
    }
}

TEST_F(UartLimits, PortOutsideTheTableFailsEveryOperationAtOpen) {
    const kinovex::test::Outputs untouched;
    for (std::uint8_t port : {std::uint8_t{16}, std::uint8_t{255}}) {
        setComport(port);
        // setComport keeps a number outside the table as it is; the refusal comes later, when an
        // operation tries to open the port.
        EXPECT_EQ(used_comport, port);
        for (const auto& op : kinovex::test::operationsOver(kinovex::test::kUart)) {
            kinovex::test::Outputs out;
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(op.call(out), SERVO_ERR_OPEN) << op.name;
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), "illegal comport number\n");
            EXPECT_EQ(out.a, untouched.a) << op.name;
            EXPECT_EQ(out.flag, untouched.flag) << op.name;
            EXPECT_EQ(out.angles, untouched.angles) << op.name;
        }
    }
    EXPECT_EQ(peer_.readFor(100), "");
}

} // namespace
