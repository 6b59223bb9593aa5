// Motion in the device worker against a fake controller whose all-servo read takes a set time:
// reads go between frames only when they end before the next frame is due, a servo written by
// hand ends the motion before the write, and a stop leaves nothing to follow it.
#include "advice.h"
#include "device_worker.h"

#include <KinovexLib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kinovex::panel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Call {
    std::string what;
    Clock::time_point at;
};

struct FakeController {
    std::mutex mutex;
    std::vector<Call> calls;
    std::chrono::milliseconds readTime{0};
    std::chrono::milliseconds frameTime{0};
    std::chrono::milliseconds restTime{0}; // of isNotInMotion
    std::vector<std::uint8_t> targets = std::vector<std::uint8_t>(5, 127);

    void log(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({what, Clock::now()});
    }
    std::vector<Call> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

FakeController* fake = nullptr;

DeviceOps fakeOps() {
    DeviceOps ops{};
    ops.setUSB = [] {};
    ops.setUART = [](std::uint8_t) {};
    ops.setServo = [](std::uint8_t, std::uint8_t, std::uint8_t) {
        fake->log("setServo");
        return std::uint8_t{SERVO_OK};
    };
    ops.getServo = [](std::uint8_t, std::uint8_t* a, std::uint8_t* s) {
        *a = 127;
        *s = 1;
        return std::uint8_t{SERVO_OK};
    };
    ops.setServos = [](std::uint8_t* a, std::uint8_t*, std::uint8_t n) {
        std::this_thread::sleep_for(fake->frameTime);
        {
            std::lock_guard<std::mutex> lock(fake->mutex);
            fake->targets.assign(a, a + n);
        }
        fake->log("setServos");
        return std::uint8_t{SERVO_OK};
    };
    ops.getServos = [](std::uint8_t* a, std::uint8_t* s, std::uint8_t n) {
        {
            std::lock_guard<std::mutex> lock(fake->mutex);
            for (unsigned i = 0; i < n; ++i) {
                a[i] = i < fake->targets.size() ? fake->targets[i] : 127;
                s[i] = 1;
            }
        }
        std::this_thread::sleep_for(fake->readTime);
        fake->log("getServos");
        return std::uint8_t{SERVO_OK};
    };
    ops.setConfigServo = [](std::uint8_t, std::uint8_t, std::uint8_t) {
        return std::uint8_t{SERVO_OK};
    };
    ops.getConfigServo = [](std::uint8_t, std::uint8_t* lo, std::uint8_t* hi) {
        *lo = 0;
        *hi = 254;
        return std::uint8_t{SERVO_OK};
    };
    ops.isNotInMotion = [](std::uint8_t* flag) {
        std::this_thread::sleep_for(fake->restTime);
        *flag = 1;
        return std::uint8_t{SERVO_OK};
    };
    return ops;
}

// A read cycle as soon as the last one ends, while someone is always looking.
constexpr WorkerTiming kReadAlways{1ms, 1ms, std::chrono::hours(1)};

std::unique_ptr<motion::Playback> move(unsigned inMs) {
    motion::PlanStep step;
    step.angles = {{0, 200}};
    step.inMs = inMs;
    return std::make_unique<motion::Playback>(std::vector<motion::PlanStep>{step}, 1,
                                              motion::kUsbPeriod, 5, "the move");
}

class WorkerMotionTest : public ::testing::Test {
  protected:
    void SetUp() override { fake = &controller; }
    void TearDown() override {
        worker.stop();
        fake = nullptr;
    }
    // Starts the worker and lets it read (and time its reads) before anything plays.
    void startReading() {
        worker.start();
        ASSERT_EQ(worker.look(Clock::now() + 10s).state, ReadState::Ok);
        std::this_thread::sleep_for(100ms);
    }
    void waitUntilDone() {
        const auto limit = Clock::now() + 10s;
        while (worker.snapshot().playing && Clock::now() < limit) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_FALSE(worker.snapshot().playing);
    }
    // The reads of the targets between the first and the last frame.
    unsigned readsBetweenFrames() {
        const std::vector<Call> calls = controller.taken();
        std::size_t first = calls.size(), last = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].what == "setServos") {
                first = std::min(first, i);
                last = i;
            }
        }
        unsigned reads = 0;
        for (std::size_t i = first; i < last; ++i) {
            reads += calls[i].what == "getServos";
        }
        return reads;
    }
    unsigned frames() {
        unsigned n = 0;
        for (const Call& call : controller.taken()) {
            n += call.what == "setServos";
        }
        return n;
    }

    FakeController controller;
    DeviceWorker worker{fakeOps(),  5,           Transport::Usb,           0,
                        logWords(), kReadAlways, [](const std::string&) {}};
};

TEST_F(WorkerMotionTest, AReadLongerThanTheTimeToTheNextFrameWaitsUntilTheMotionEnds) {
    controller.readTime = 45ms; // over two frame periods
    startReading();
    ASSERT_EQ(worker.play(move(400), {"move", ""}, Clock::now() + 5s), SERVO_OK);
    waitUntilDone();
    EXPECT_EQ(readsBetweenFrames(), 0u);
    EXPECT_GT(frames(), 0u);
    EXPECT_EQ(worker.snapshot().lastPlay->outcome, "done");
    // And reading goes on after it.
    const std::size_t after = controller.taken().size();
    std::this_thread::sleep_for(150ms);
    EXPECT_GT(controller.taken().size(), after);
}

TEST_F(WorkerMotionTest, QuickReadsGoOnBetweenTheFrames) {
    startReading();
    ASSERT_EQ(worker.play(move(400), {"move", ""}, Clock::now() + 5s), SERVO_OK);
    waitUntilDone();
    EXPECT_GT(readsBetweenFrames(), 0u);
}

// Steps of 0 ms looped until stopped are all due at once: a limits write and a single read still
// get their turn between the frames (they waited for their deadline), the read cycle goes on,
// and the lateness stays that of one exchange (it grew with the time played).
TEST_F(WorkerMotionTest, FramesDueAtOnceLeaveATurnForRequestsAndReads) {
    controller.frameTime = 1ms; // as an exchange over USB takes, about
    startReading();
    motion::PlanStep a, b;
    a.angles = {{0, 10}};
    b.angles = {{0, 20}};
    ASSERT_EQ(worker.play(std::make_unique<motion::Playback>(std::vector<motion::PlanStep>{a, b}, 0,
                                                             motion::kUsbPeriod, 5, "zeros"),
                          {"sequence", "zeros"}, Clock::now() + 5s),
              SERVO_OK);
    std::this_thread::sleep_for(200ms);
    const unsigned before = frames();
    EXPECT_EQ(worker.setLimits(1, 10, 200, Clock::now() + 1s), SERVO_OK);
    EXPECT_EQ(worker.readServo(2, Clock::now() + 1s).code, SERVO_OK);
    std::this_thread::sleep_for(300ms);
    const Snapshot snap = worker.snapshot();
    ASSERT_TRUE(snap.playing);
    EXPECT_GT(frames(), before + 20);
    EXPECT_GT(readsBetweenFrames(), 0u);
    EXPECT_LT(snap.playing->latest, std::chrono::nanoseconds(50ms).count());
    EXPECT_TRUE(worker.stopPlaying(Clock::now() + 1s).wasPlaying);
}

// A read cycle that read the targets before a frame was sent publishes the frame's targets, not
// the older ones it read: the at-rest flag takes most of a frame period here, so the frame comes
// between the two calls, and the state would go back one frame each time.
TEST_F(WorkerMotionTest, AFrameSentDuringAReadIsWhatTheStateShows) {
    controller.restTime = 12ms;
    startReading();
    ASSERT_EQ(worker.play(move(600), {"move", ""}, Clock::now() + 5s), SERVO_OK);
    std::uint8_t highest = 0;
    unsigned backwards = 0;
    const auto limit = Clock::now() + 10s;
    for (Snapshot snap = worker.snapshot(); snap.playing && Clock::now() < limit;
         snap = worker.snapshot()) {
        const std::uint8_t angle = snap.servos[0].angle;
        backwards += angle < highest;
        highest = std::max(highest, angle);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(highest, 127u);
    EXPECT_EQ(backwards, 0u) << "the state went back to targets read before a frame";
}

TEST_F(WorkerMotionTest, AServoWrittenByHandEndsTheMotionBeforeTheWrite) {
    startReading();
    ASSERT_EQ(worker.play(move(2000), {"pose", "far"}, Clock::now() + 5s), SERVO_OK);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(worker.setServo(3, 10, 254, Clock::now() + 5s), SERVO_OK);
    const Snapshot snap = worker.snapshot();
    EXPECT_FALSE(snap.playing);
    ASSERT_TRUE(snap.lastPlay);
    EXPECT_EQ(snap.lastPlay->outcome, "stopped");
    EXPECT_EQ(snap.lastPlay->reason, "a servo was set");
    EXPECT_EQ(snap.lastPlay->info.name, "far");
    std::this_thread::sleep_for(100ms);
    const std::vector<Call> calls = controller.taken();
    bool written = false;
    for (const Call& call : calls) {
        written = written || call.what == "setServo";
        EXPECT_FALSE(written && call.what == "setServos") << "a frame after the hand's write";
    }
    EXPECT_TRUE(written);
}

TEST_F(WorkerMotionTest, NoFrameFollowsTheStopsAnswer) {
    startReading();
    EXPECT_EQ(worker.stopPlaying(Clock::now() + 5s).wasPlaying, false);
    ASSERT_EQ(worker.play(move(2000), {"move", ""}, Clock::now() + 5s), SERVO_OK);
    std::this_thread::sleep_for(100ms);
    const StopResult stopped = worker.stopPlaying(Clock::now() + 5s);
    const auto answered = Clock::now();
    EXPECT_EQ(stopped.code, SERVO_OK);
    EXPECT_TRUE(stopped.wasPlaying);
    EXPECT_EQ(stopped.where.rfind("the move, after frame ", 0), 0u) << stopped.where;
    std::this_thread::sleep_for(100ms);
    for (const Call& call : controller.taken()) {
        EXPECT_FALSE(call.what == "setServos" && call.at > answered) << "a frame after the stop";
    }
    EXPECT_EQ(worker.snapshot().lastPlay->where, stopped.where);
}

} // namespace
} // namespace kinovex::panel
