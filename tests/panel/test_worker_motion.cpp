// Motion in the device worker against a fake controller whose all-servo read takes a set time:
// reads go between frames only when they end before the next frame is due, a servo written by
// hand ends the motion before the write, and a stop leaves nothing to follow it. Over USB a
// motion's calls go to the controller kept open for it, and an unplug hands them back to the
// public operations.
#include "advice.h"
#include "device_worker.h"

#include <KinovexLib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kinovex::panel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One logged call with the moment it was logged, which for a read is its end, as the fake logs it
// after its delay.
struct Call {
    std::string what;
    Clock::time_point at;
};

struct FakeController {
    std::mutex mutex;
    // The kept-open controller: what open answers, at which of its frames it is found unplugged
    // (0: never), and what the public operations answer once it has been.
    std::uint8_t openCode = SERVO_OK;
    unsigned unplugAfter = 0;
    std::uint8_t afterUnplug = SERVO_OK;
    unsigned keptFrames = 0;
    bool unplugged = false;
    std::atomic<int> opens{0}, closes{0};
    std::vector<Call> calls;
    std::chrono::milliseconds readTime{0};
    std::chrono::milliseconds frameTime{0};
    std::chrono::milliseconds restTime{0}; // of isNotInMotion
    std::vector<std::uint8_t> targets = std::vector<std::uint8_t>(5, 127);

    void log(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({what, Clock::now()});
    }
    // Hands out a copy and clears nothing, so a later look still holds the reads made before the
    // motion.
    std::vector<Call> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// The lambdas in `fakeOps` capture nothing and reach the controller through this pointer, so it
// must be set for as long as the worker can make a call.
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

// The kept-open controller's calls are logged with "kept " before the name; once it is found
// unplugged its calls answer SERVO_ERR_OPEN, as libkinovex-ext's do, and so do the public
// operations' all-servo calls `afterUnplug`.
int keptHandle;
kinovex_usb* const kKept = reinterpret_cast<kinovex_usb*>(&keptHandle);

std::uint8_t kept(const std::string& what) {
    std::lock_guard<std::mutex> lock(fake->mutex);
    if (fake->unplugged) {
        return SERVO_ERR_OPEN;
    }
    fake->calls.push_back({"kept " + what, Clock::now()});
    if (what == "setServos" && fake->unplugAfter != 0 && ++fake->keptFrames >= fake->unplugAfter) {
        fake->unplugged = true;
        return SERVO_ERR_OPEN;
    }
    return SERVO_OK;
}

DeviceOps keptOpenOps() {
    DeviceOps ops = fakeOps();
    KeptOpenOps& k = ops.keptOpen;
    k.open = [](kinovex_usb** c) {
        std::lock_guard<std::mutex> lock(fake->mutex);
        fake->calls.push_back({"open", Clock::now()});
        ++fake->opens;
        *c = fake->openCode == SERVO_OK ? kKept : nullptr;
        return fake->openCode;
    };
    k.close = [](kinovex_usb* c) {
        EXPECT_EQ(c, kKept);
        std::lock_guard<std::mutex> lock(fake->mutex);
        fake->calls.push_back({"close", Clock::now()});
        ++fake->closes;
    };
    k.setServo = [](kinovex_usb*, std::uint8_t, std::uint8_t, std::uint8_t) {
        return kept("setServo");
    };
    k.getServo = [](kinovex_usb*, std::uint8_t, std::uint8_t* a, std::uint8_t* s) {
        *a = 127;
        *s = 1;
        return kept("getServo");
    };
    k.setServos = [](kinovex_usb*, const std::uint8_t* a, const std::uint8_t*, std::uint8_t n) {
        const std::uint8_t code = kept("setServos");
        if (code == SERVO_OK) {
            std::lock_guard<std::mutex> lock(fake->mutex);
            fake->targets.assign(a, a + n);
        }
        return code;
    };
    k.getServos = [](kinovex_usb*, std::uint8_t* a, std::uint8_t* s, std::uint8_t n) {
        {
            std::lock_guard<std::mutex> lock(fake->mutex);
            for (unsigned i = 0; i < n; ++i) {
                a[i] = i < fake->targets.size() ? fake->targets[i] : 127;
                s[i] = 1;
            }
        }
        return kept("getServos");
    };
    k.setConfigServo = [](kinovex_usb*, std::uint8_t, std::uint8_t, std::uint8_t) {
        return kept("setConfigServo");
    };
    k.getConfigServo = [](kinovex_usb*, std::uint8_t, std::uint8_t* lo, std::uint8_t* hi) {
        *lo = 0;
        *hi = 254;
        return kept("getConfigServo");
    };
    k.isNotInMotion = [](kinovex_usb*, std::uint8_t* flag) {
        *flag = 1;
        return kept("isNotInMotion");
    };
    k.present = [](const kinovex_usb*) {
        std::lock_guard<std::mutex> lock(fake->mutex);
        return fake->unplugged ? 0 : 1;
    };
    // Once unplugged, the public operations find no controller either (or find it again).
    ops.setServos = [](std::uint8_t* a, std::uint8_t*, std::uint8_t n) {
        std::lock_guard<std::mutex> lock(fake->mutex);
        fake->calls.push_back({"setServos", Clock::now()});
        if (fake->unplugged && fake->afterUnplug != SERVO_OK) {
            return fake->afterUnplug;
        }
        fake->targets.assign(a, a + n);
        return std::uint8_t{SERVO_OK};
    };
    ops.getServos = [](std::uint8_t* a, std::uint8_t* s, std::uint8_t n) {
        std::lock_guard<std::mutex> lock(fake->mutex);
        fake->calls.push_back({"getServos", Clock::now()});
        if (fake->unplugged && fake->afterUnplug != SERVO_OK) {
            return fake->afterUnplug;
        }
        // Asked for more servos than it has (the serial line's read of all it carries), the
        // reply holds its angles, then its raw speeds, and the count decides how it decodes.
        std::vector<std::uint8_t> fields(fake->targets);
        fields.insert(fields.end(), fake->targets.size(), std::uint8_t{253});
        fields.resize(std::max<std::size_t>(fields.size(), 2u * n), 0);
        for (unsigned i = 0; i < n; ++i) {
            a[i] = fields[i];
            s[i] = static_cast<std::uint8_t>(254 - fields[n + i]);
        }
        return std::uint8_t{SERVO_OK};
    };
    return ops;
}

// A read cycle as soon as the last one ends, while someone is always looking.
constexpr WorkerTiming kReadAlways{1ms, 1ms, std::chrono::hours(1)};

// A plan of one step that takes servo 0 to 200 in `inMs` milliseconds. The last argument is the
// text that the stop test expects at the start of `where`.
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
    // The worker stops first, because its calls go through `fake` until then.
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
    // A failed assertion here leaves only this helper, and the calling test runs on.
    void waitUntilDone() {
        const auto limit = Clock::now() + 10s;
        while (worker.snapshot().playing && Clock::now() < limit) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_FALSE(worker.snapshot().playing);
    }
    // The reads of the targets between the first and the last frame.
    unsigned readsBetweenFrames() {
        // With calls read, frame, read, frame, read, `first` is 1 and `last` is 3, so one read
        // counts; those before and after the motion do not. Without a frame the loop never runs
        // and the result is 0, so a test that expects 0 must also check that frames were sent.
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

    // Declared before the worker, so that it is destroyed after it.
    FakeController controller;
    DeviceWorker worker{fakeOps(),  5,           Transport::Usb,           0,
                        logWords(), kReadAlways, [](const std::string&) {}};
};

TEST_F(WorkerMotionTest, AReadLongerThanTheTimeToTheNextFrameWaitsUntilTheMotionEnds) {
    // Set before the start, so that the worker's first reads already take this long.
    controller.readTime = 45ms; // over two frame periods
    startReading();
    ASSERT_EQ(worker.play(move(400), {"move", ""}, Clock::now() + 5s), SERVO_OK);
    waitUntilDone();
    EXPECT_EQ(readsBetweenFrames(), 0u);
    EXPECT_GT(frames(), 0u);
    EXPECT_EQ(worker.snapshot().lastPlay->outcome, "done");
    // And reading goes on after it.
    const std::size_t after = controller.taken().size();
    // Long enough for a read of 45 ms to end, and with the motion over only reads can lengthen the
    // log.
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
    // The plan moves servo 0 and this writes servo 3, so a write ends the motion even when it is
    // to a servo the plan does not name.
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
    // `written` stays true from the first `setServo` on, so any later frame fails. The check after
    // the loop keeps a log without the write from passing.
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
    // Taken once the stop has returned, so a frame logged while it was still waiting is allowed.
    // The pause that follows spans over four frame periods, time for a stray frame to show.
    const auto answered = Clock::now();
    EXPECT_EQ(stopped.code, SERVO_OK);
    EXPECT_TRUE(stopped.wasPlaying);
    // `rfind` from position 0 matches only at the start; the frame number after it depends on
    // timing and is left open.
    EXPECT_EQ(stopped.where.rfind("the move, after frame ", 0), 0u) << stopped.where;
    std::this_thread::sleep_for(100ms);
    for (const Call& call : controller.taken()) {
        EXPECT_FALSE(call.what == "setServos" && call.at > answered) << "a frame after the stop";
    }
    EXPECT_EQ(worker.snapshot().lastPlay->where, stopped.where);
}

// The same worker with a kept-open controller to hand.
class KeptOpenTest : public ::testing::Test {
  protected:
    void SetUp() override { renew(); }
    void renew() {
        controller = std::make_unique<FakeController>();
        fake = controller.get();
    }
    void TearDown() override {
        if (worker) {
            worker->stop();
        }
        fake = nullptr;
    }
    void startOn(Transport transport) {
        worker = std::make_unique<DeviceWorker>(keptOpenOps(), 5, transport, 0, logWords(),
                                                kReadAlways, [](const std::string&) {});
        worker->start();
        ASSERT_EQ(worker->look(Clock::now() + 10s).state, ReadState::Ok);
        std::this_thread::sleep_for(60ms);
    }
    Snapshot untilEnded() {
        const auto limit = Clock::now() + 10s;
        while (worker->snapshot().playing && Clock::now() < limit) {
            std::this_thread::sleep_for(2ms);
        }
        const Snapshot snap = worker->snapshot();
        EXPECT_FALSE(snap.playing);
        return snap;
    }
    std::vector<std::string> calls() {
        std::vector<std::string> names;
        for (const Call& call : fake->taken()) {
            names.push_back(call.what);
        }
        return names;
    }

    std::unique_ptr<FakeController> controller;
    std::unique_ptr<DeviceWorker> worker;
};

// How a motion ends, and what the state then says.
struct Ending {
    const char* name;
    std::function<void(DeviceWorker&)> end; // null: it plays to its end
    const char* outcome;
    const char* reason;
};

class KeptOpenEndings : public KeptOpenTest, public ::testing::WithParamInterface<Ending> {};

// From the motion's one read to its speed restore, every call of the motion and of the reads
// between its frames goes to the one controller opened for it, and it is closed when the motion
// ends, however it ends; the reads before and after go through the public operations, so an
// idle panel opens nothing. Motions in a row leave nothing open.
TEST_P(KeptOpenEndings, OneOpenControllerCarriesTheWholeMotion) {
    startOn(Transport::Usb);
    EXPECT_EQ(fake->opens, 0) << "opened while nothing played";
    for (int round = 1; round <= 3; ++round) {
        ASSERT_EQ(worker->play(move(GetParam().end ? 2000 : 120), {"move", ""}, Clock::now() + 5s),
                  SERVO_OK);
        if (GetParam().end) {
            std::this_thread::sleep_for(60ms);
            GetParam().end(*worker);
        }
        const Snapshot snap = untilEnded();
        ASSERT_TRUE(snap.lastPlay);
        EXPECT_EQ(snap.lastPlay->outcome, GetParam().outcome);
        EXPECT_EQ(snap.lastPlay->reason, GetParam().reason);
        EXPECT_EQ(fake->opens, round);
        EXPECT_EQ(fake->closes, round) << "a controller left open";
    }
    // Between each open and its close only the kept controller's calls: the read, frames, and
    // reads between them.
    const std::vector<std::string> names = calls();
    bool open = false;
    unsigned keptFrames = 0, keptReads = 0, outside = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name == "open") {
            // Once the motion's read has reached the controller through the public operations.
            EXPECT_TRUE(i > 0 && names[i - 1] == "getServos") << names[i - 1];
        }
        if (name == "open" || name == "close") {
            open = name == "open";
        } else if (open) {
            EXPECT_EQ(name.rfind("kept ", 0), 0u) << name << " through the public operations";
            keptFrames += name == "kept setServos";
            keptReads += name == "kept getServos" || name == "kept isNotInMotion";
        } else {
            EXPECT_NE(name.rfind("kept ", 0), 0u) << name << " on a closed controller";
            outside += name == "getServos";
        }
    }
    EXPECT_GE(keptFrames, 6u);
    EXPECT_GE(keptReads, 6u);
    EXPECT_GT(outside, 0u) << "no read outside the motions";
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeptOpenEndings,
    ::testing::Values(Ending{"Done", nullptr, "done", ""},
                      Ending{"Stopped",
                             [](DeviceWorker& w) {
                                 EXPECT_TRUE(w.stopPlaying(Clock::now() + 5s).wasPlaying);
                             },
                             "stopped", "stopped"},
                      Ending{"ServoSetByHand",
                             [](DeviceWorker& w) {
                                 EXPECT_EQ(w.setServo(1, 10, 254, Clock::now() + 5s), SERVO_OK);
                             },
                             "stopped", "a servo was set"},
                      Ending{"TransportSwitched",
                             [](DeviceWorker& w) {
                                 EXPECT_EQ(w.switchTransport(Transport::Usb, 0, Clock::now() + 5s),
                                           SERVO_OK);
                             },
                             "stopped", "the transport was switched"}),
    [](const ::testing::TestParamInfo<Ending>& info) { return info.param.name; });

TEST_F(KeptOpenTest, AMotionThatReplacesAnotherGoesOnOnTheControllerHeldOpen) {
    startOn(Transport::Usb);
    ASSERT_EQ(worker->play(move(2000), {"move", "first"}, Clock::now() + 5s), SERVO_OK);
    std::this_thread::sleep_for(60ms);
    ASSERT_EQ(worker->play(move(100), {"move", "second"}, Clock::now() + 5s), SERVO_OK);
    EXPECT_EQ(untilEnded().lastPlay->outcome, "done");
    EXPECT_EQ(fake->opens, 1);
    EXPECT_EQ(fake->closes, 1);
}

// Found unplugged mid-motion: the call that found it is made through the public operations,
// whose code counts: the motion fails with it, or goes on through them when they find the
// controller again (plugged back in). Either way the kept controller is closed, once.
TEST_F(KeptOpenTest, AnUnplugMidMotionHandsTheCallToThePublicOperations) {
    struct Row {
        std::uint8_t publicCode;
        const char* outcome;
        std::uint8_t code;
    };
    for (const Row row :
         {Row{SERVO_ERR_WRITE, "failed", SERVO_ERR_WRITE}, Row{SERVO_OK, "done", SERVO_OK}}) {
        SCOPED_TRACE(row.outcome);
        fake->unplugAfter = 4;
        fake->afterUnplug = row.publicCode;
        startOn(Transport::Usb);
        ASSERT_EQ(worker->play(move(300), {"move", ""}, Clock::now() + 5s), SERVO_OK);
        const Snapshot snap = untilEnded();
        ASSERT_TRUE(snap.lastPlay);
        EXPECT_EQ(snap.lastPlay->outcome, row.outcome);
        EXPECT_EQ(snap.lastPlay->code, row.code);
        EXPECT_EQ(fake->opens, 1);
        EXPECT_EQ(fake->closes, 1);
        const std::vector<std::string> names = calls();
        const auto close = std::find(names.begin(), names.end(), "close");
        ASSERT_NE(close, names.end());
        // The call that found it gone, then the same call through the public operations.
        const std::string found = *(close - 1);
        ASSERT_EQ(found.rfind("kept ", 0), 0u) << found;
        ASSERT_NE(close + 1, names.end());
        EXPECT_EQ(*(close + 1), found.substr(5));
        EXPECT_EQ(std::count(close, names.end(), "open"), 0) << "opened again mid-motion";
        worker->stop();
        worker.reset();
        renew();
    }
}

// No controller at the motion's start: its read fails through the public operations, with their
// code, and no search of the kept-open controller follows (30 more walks of the buses).
TEST_F(KeptOpenTest, AControllerAbsentAtTheStartIsLookedForOnce) {
    startOn(Transport::Usb);
    {
        std::lock_guard<std::mutex> lock(fake->mutex);
        fake->unplugged = true;
        fake->afterUnplug = SERVO_ERR_OPEN;
    }
    EXPECT_EQ(worker->play(move(200), {"move", ""}, Clock::now() + 5s), SERVO_ERR_OPEN);
    EXPECT_EQ(fake->opens, 0);
    EXPECT_FALSE(worker->snapshot().playing);
}

// No controller to open: the motion plays on the public operations as it always has. Over the
// serial line nothing is opened at all.
TEST_F(KeptOpenTest, WithoutAControllerToOpenThePublicOperationsPlay) {
    for (const Transport transport : {Transport::Usb, Transport::Uart}) {
        SCOPED_TRACE(transportName(transport));
        fake->openCode = SERVO_ERR_OPEN;
        startOn(transport);
        ASSERT_EQ(worker->play(move(200), {"move", ""}, Clock::now() + 5s), SERVO_OK);
        EXPECT_EQ(untilEnded().lastPlay->outcome, "done");
        EXPECT_EQ(fake->opens, transport == Transport::Usb ? 1 : 0);
        EXPECT_EQ(fake->closes, 0);
        const std::vector<std::string> names = calls();
        EXPECT_GE(std::count(names.begin(), names.end(), "setServos"), 10);
        for (const std::string& name : names) {
            EXPECT_NE(name.rfind("kept ", 0), 0u) << name;
        }
        worker->stop();
        worker.reset();
        renew();
    }
}

} // namespace
} // namespace kinovex::panel
