// Serial fault drills on a pseudo-terminal: the device vanishes in the middle of an exchange, the
// controller stays silent, answers late, answers twice or sends noise. Every drill checks the code,
// how long the call took, that no descriptor was left behind, and that the next call on the same
// port, with the controller behaving again, gets the right answer.
#include "exported.h"
#include "pty_peer.h"

#include "KinovexLib.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace {

using kinovex::test::openDescriptorCount;
using kinovex::test::PtyPeer;
using Clock = std::chrono::steady_clock;

// The controller's side of one exchange, run on a second thread while the library waits.
using Script = std::function<void(PtyPeer&)>;

struct Outcome {
    std::uint8_t code;
    std::uint8_t angle, speed; // getServo's outputs, 0xA5 when untouched
    long ms;
};

constexpr std::uint8_t kUntouched = 0xA5;

enum class Call { SetServo, GetServo };

Outcome exchange(PtyPeer& peer, Call call, const Script& script) {
    std::thread controller([&] { script(peer); });
    Outcome o{0, kUntouched, kUntouched, 0};
    auto start = Clock::now();
    o.code =
        call == Call::SetServo ? setServo_uart(2, 120, 10) : getServo_uart(3, &o.angle, &o.speed);
    o.ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    controller.join();
    return o;
}

// Waits for the host's request, then sends the bytes.
Script answer(std::string bytes) {
    return [bytes](PtyPeer& peer) {
        if (!peer.readFor(2000).empty()) {
            peer.write(bytes);
        }
    };
}

struct Drill {
    const char* name;
    Call call;
    Script script;
    std::uint8_t code;
    long minMs, maxMs; // bounds on the failing call's duration
};

// Past the 1000 ms limit the library reads once more; after a limit has passed it goes on
// discarding a late answer for up to 300 ms (until the late line's newline) before it gives up.
constexpr long kLimitMs = 1000, kGraceMs = 300, kSlackMs = 400;

const Drill kDrills[] = {
    {"SilentSetter", Call::SetServo, [](PtyPeer& p) { p.readFor(2000); }, SERVO_ERR_WRITE,
     kLimitMs + kGraceMs, kLimitMs + kGraceMs + kSlackMs},
    {"SilentGetter", Call::GetServo, [](PtyPeer& p) { p.readFor(2000); }, SERVO_ERR_READ,
     kLimitMs + kGraceMs, kLimitMs + kGraceMs + kSlackMs},
    // The late answer stays queued on the line; the next open must discard it.
    {"LateAcknowledgement", Call::SetServo,
     [](PtyPeer& p) {
         p.readFor(2000);
         std::this_thread::sleep_for(std::chrono::milliseconds(kLimitMs + 150));
         p.write("k\n");
     },
     SERVO_ERR_WRITE, kLimitMs, kLimitMs + kGraceMs + kSlackMs},
    {"LateReply", Call::GetServo,
     [](PtyPeer& p) {
         p.readFor(2000);
         std::this_thread::sleep_for(std::chrono::milliseconds(kLimitMs + 150));
         p.write("200;200;\n");
     },
     SERVO_ERR_READ, kLimitMs, kLimitMs + kGraceMs + kSlackMs},
    // Noise where the acknowledgement belongs; the rest of it must not reach the next exchange.
    {"NoisyAcknowledgement", Call::SetServo, answer(std::string("\xff\0#k\nk\n~~~~~~~~", 14)),
     SERVO_ERR_WRITE, 0, kLimitMs - 1},
    // The device vanishes after taking the request: the wait ends at once, not at the limit.
    {"VanishesAwaitingAcknowledgement", Call::SetServo,
     [](PtyPeer& p) {
         p.readFor(2000);
         p.closeMaster();
     },
     SERVO_ERR_WRITE, 0, kLimitMs / 2},
    {"VanishesAwaitingReply", Call::GetServo,
     [](PtyPeer& p) {
         p.readFor(2000);
         p.closeMaster();
     },
     SERVO_ERR_READ, 0, kLimitMs / 2},
    {"VanishesHalfwayThroughTheReply", Call::GetServo,
     [](PtyPeer& p) {
         p.readFor(2000);
         p.write("12");
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         p.closeMaster();
     },
     SERVO_ERR_READ, 0, kLimitMs / 2},
};

void PrintTo(const Drill& x, std::ostream* os) {
    *os << x.name;
}

class SerialFault : public ::testing::TestWithParam<Drill> {
  protected:
    void SetUp() override { setComport(0); }
};

TEST_P(SerialFault, FailsInTimeLeavesNothingOpenAndTheNextCallWorks) {
    const Drill& d = GetParam();
    const int descriptors = openDescriptorCount();
    {
        auto peer = std::make_unique<PtyPeer>();
        peer->bindPort(0);
        Outcome o = exchange(*peer, d.call, d.script);
        EXPECT_EQ(o.code, d.code);
        EXPECT_EQ(o.angle, kUntouched);
        EXPECT_EQ(o.speed, kUntouched);
        EXPECT_GE(o.ms, d.minMs);
        EXPECT_LE(o.ms, d.maxMs);
        // A vanished device is a new one when it comes back; other drills keep the same line.
        bool vanished = std::string(d.name).rfind("Vanishes", 0) == 0;
        if (vanished) {
            peer.reset();
            peer = std::make_unique<PtyPeer>();
            peer->bindPort(0);
        }
        // Let a late answer land on the line before the next open.
        std::this_thread::sleep_for(std::chrono::milliseconds(vanished ? 0 : 200));

        Outcome next = exchange(*peer, Call::GetServo, answer("50;200;\n"));
        EXPECT_EQ(next.code, SERVO_OK);
        EXPECT_EQ(next.angle, 50);
        EXPECT_EQ(next.speed, 54);
        Outcome ack = exchange(*peer, Call::SetServo, answer("k\n"));
        EXPECT_EQ(ack.code, SERVO_OK);
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Drills, SerialFault, ::testing::ValuesIn(kDrills),
                         [](const ::testing::TestParamInfo<Drill>& info) {
                             return std::string(info.param.name);
                         });

// An answer that comes after the limit, while the next call is already under way. The protocol
// has no request id, so the failed call must discard it before it lets the port go: the next
// call then gets its own answer, or none.
struct LateAnswer {
    const char* name;
    Call first;
    std::string late;
    long lateMs; // after the limit
    Call next;
    std::string reply; // the controller's answer to the next call; empty: none
    std::uint8_t nextCode;
};

void PrintTo(const LateAnswer& x, std::ostream* os) {
    *os << x.name;
}

class SerialLateAnswer : public ::testing::TestWithParam<LateAnswer> {};

TEST_P(SerialLateAnswer, IsNeverTakenForTheNextCallsAnswer) {
    const LateAnswer& c = GetParam();
    PtyPeer peer;
    peer.bindPort(0);
    setComport(0);
    // One controller for both calls: it answers the first request late, then serves the next.
    std::thread controller([&] {
        if (peer.readFor(2000, 5).empty()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kLimitMs + c.lateMs - 5));
        peer.write(c.late);
        if (!peer.readFor(3000).empty() && !c.reply.empty()) {
            peer.write(c.reply);
        }
    });
    Outcome first{0, kUntouched, kUntouched, 0};
    auto start = Clock::now();
    first.code = c.first == Call::SetServo ? setServo_uart(2, 120, 10)
                                           : getServo_uart(3, &first.angle, &first.speed);
    first.ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    Outcome next{0, kUntouched, kUntouched, 0};
    next.code = c.next == Call::SetServo ? setServo_uart(2, 120, 10)
                                         : getServo_uart(3, &next.angle, &next.speed);
    controller.join();

    EXPECT_EQ(first.code, c.first == Call::SetServo ? SERVO_ERR_WRITE : SERVO_ERR_READ);
    EXPECT_EQ(first.angle, kUntouched);
    // The discarding ends with the late line, not at the end of the grace period.
    EXPECT_GE(first.ms, kLimitMs + c.lateMs);
    EXPECT_LE(first.ms, kLimitMs + c.lateMs + kSlackMs);
    EXPECT_EQ(next.code, c.nextCode);
    if (c.next == Call::GetServo) {
        EXPECT_EQ(next.angle, c.nextCode == SERVO_OK ? 50 : kUntouched);
        EXPECT_EQ(next.speed, c.nextCode == SERVO_OK ? 54 : kUntouched);
    }
}

const LateAnswer kLateAnswers[] = {
    {"AcknowledgementSoonAfter", Call::SetServo, "k\n", 50, Call::SetServo, "", SERVO_ERR_WRITE},
    {"AcknowledgementAtTheEndOfTheGrace", Call::SetServo, "k\n", 250, Call::SetServo, "",
     SERVO_ERR_WRITE},
    {"ReplySoonAfter", Call::GetServo, "120;244;\n", 50, Call::GetServo, "50;200;\n", SERVO_OK},
    {"ReplyAtTheEndOfTheGrace", Call::GetServo, "120;244;\n", 250, Call::GetServo, "50;200;\n",
     SERVO_OK},
    {"AcknowledgementBeforeAReading", Call::SetServo, "k\n", 150, Call::GetServo, "50;200;\n",
     SERVO_OK},
};

INSTANTIATE_TEST_SUITE_P(Late, SerialLateAnswer, ::testing::ValuesIn(kLateAnswers),
                         [](const ::testing::TestParamInfo<LateAnswer>& info) {
                             return std::string(info.param.name);
                         });

// The far end stops reading (a hung virtual port or adapter): the write gives up at its limit,
// the call fails with a write error and leaves the port closed, and once the far end reads again
// the next call works.
TEST(SerialFaultStuckLine, AWriteThatCannotFinishFailsAtItsLimit) {
    const int descriptors = openDescriptorCount();
    {
        PtyPeer peer;
        peer.bindPort(0);
        setComport(0);
        ASSERT_GT(peer.stopReading(), 0);
        // "q2;120;244;\n" takes 13 ms at 9600 baud; the write may take 1000 ms more.
        Outcome stuck = exchange(peer, Call::SetServo, [](PtyPeer&) {});
        EXPECT_EQ(stuck.code, SERVO_ERR_WRITE);
        EXPECT_GE(stuck.ms, kLimitMs);
        EXPECT_LE(stuck.ms, kLimitMs + kSlackMs);
        EXPECT_EQ(Cport[0], -1) << "the port was left open";

        peer.readFor(200);
        Outcome next = exchange(peer, Call::GetServo, answer("50;200;\n"));
        EXPECT_EQ(next.code, SERVO_OK);
        EXPECT_EQ(next.angle, 50);
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

// The controller answers twice: the call takes the first answer, and the second must not be
// mistaken for the answer to the next request.
TEST(SerialFaultRepeat, AnAnswerSentTwiceIsNotTakenForTheNextOne) {
    const int descriptors = openDescriptorCount();
    {
        PtyPeer peer;
        peer.bindPort(0);
        setComport(0);
        Outcome first = exchange(peer, Call::GetServo, answer("120;244;\n120;244;\n"));
        EXPECT_EQ(first.code, SERVO_OK);
        EXPECT_EQ(first.angle, 120);
        EXPECT_EQ(first.speed, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Outcome second = exchange(peer, Call::GetServo, answer("50;200;\n"));
        EXPECT_EQ(second.code, SERVO_OK);
        EXPECT_EQ(second.angle, 50);
        EXPECT_EQ(second.speed, 54);

        Outcome ack = exchange(peer, Call::SetServo, answer("k\nk\n"));
        EXPECT_EQ(ack.code, SERVO_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A stale "k\n" would satisfy this setter although the controller stays silent now.
        Outcome silent = exchange(peer, Call::SetServo, [](PtyPeer& p) { p.readFor(2000); });
        EXPECT_EQ(silent.code, SERVO_ERR_WRITE);
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

} // namespace
