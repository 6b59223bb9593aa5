// The player over a scripted device on a fake clock: the vectors' late exchanges, sequences on
// one timeline, loops, device failures and stops.
#include "playback.h"
#include "player.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace {

using namespace kinovex::motion;
using nlohmann::json;

constexpr Nanos kMs = 1'000'000;

// Time moves only by waits and by exchanges; a stop can be asked for at a time.
class FakeClock : public Clock {
  public:
    Nanos now() override { return now_; }
    bool waitUntil(Nanos deadline) override {
        if (stopAt_ >= 0 && deadline >= stopAt_) {
            now_ = std::max(now_, stopAt_);
            stopped_ = true;
            return false;
        }
        now_ = std::max(now_, deadline);
        return !stopped_;
    }
    bool stopRequested() override { return stopped_; }
    void advance(Nanos by) { now_ += by; }
    void stopAt(Nanos at) { stopAt_ = at; }

  private:
    Nanos now_ = 0;
    Nanos stopAt_ = -1;
    bool stopped_ = false;
};

// A controller whose exchanges take scripted times; every frame is kept with its time.
class FakeDevice : public Device {
  public:
    struct Frame {
        Nanos at;
        std::vector<std::uint8_t> angles;
        std::vector<std::uint8_t> speeds;
    };
    explicit FakeDevice(FakeClock& clock, std::vector<std::uint8_t> targets)
        : clock_(clock), targets_(std::move(targets)) {}

    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        ++reads;
        if (failRead != 0) {
            return failRead;
        }
        for (unsigned i = 0; i < count; ++i) {
            angles[i] = i < targets_.size() ? targets_[i] : 0;
            speeds[i] = 0;
        }
        return 0;
    }
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        const std::size_t i = frames.size() + failures;
        if (failAt != 0 && i + 1 >= failAt) {
            ++failures;
            return 3;
        }
        frames.push_back({clock_.now(), {angles, angles + count}, {speeds, speeds + count}});
        if (!exchange.empty()) {
            clock_.advance(exchange[std::min(i, exchange.size() - 1)]);
        }
        return 0;
    }
    std::uint8_t setConfigServo(std::uint8_t, std::uint8_t, std::uint8_t) override { return 0; }

    std::vector<Nanos> exchange; // how long each setServos takes
    std::size_t failAt = 0;      // the first setServos that fails (1-based); 0: none
    std::uint8_t failRead = 0;
    unsigned reads = 0;
    unsigned failures = 0;
    std::vector<Frame> frames;

  private:
    FakeClock& clock_;
    std::vector<std::uint8_t> targets_;
};

json loadVectors() {
    std::ifstream in(KINOVEX_MOTION_TEST_DATA "/vectors.json");
    return json::parse(in);
}

// The vectors' player runs: a late exchange is followed by the frame then due, not the next one.
TEST(MotionPlayback, VectorsSendTheFramesDueAfterLateExchanges) {
    unsigned runs = 0;
    const json vectors = loadVectors();
    for (const json& c : vectors["moves"]) {
        if (!c.contains("sent")) {
            continue;
        }
        SCOPED_TRACE(c["name"].get<std::string>());
        ++runs;
        const auto start = c["start"].get<std::vector<std::uint8_t>>();
        const auto target = c["target"].get<std::vector<std::uint8_t>>();
        FakeClock clock;
        FakeDevice device(clock, start);
        for (const json& us : c["exchange_us"]) {
            device.exchange.push_back(us.get<Nanos>() * 1000);
        }
        PlanStep step;
        for (std::size_t i = 0; i < target.size(); ++i) {
            if (target[i] != start[i]) {
                step.angles.push_back({static_cast<unsigned>(i), target[i]});
            }
        }
        step.inMs = c["duration_ms"].get<unsigned>();
        step.easing = *easingFromName(c["easing"].get<std::string>());
        Playback playback({step}, 1, c["period_ns"].get<Nanos>(),
                          static_cast<unsigned>(start.size()), "the move");
        ASSERT_EQ(play(playback, device, clock), PlayOutcome::Done);
        const json& frames = c["frames"];
        const auto sent = c["sent"].get<std::vector<unsigned>>();
        ASSERT_EQ(device.frames.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(device.frames[i].angles,
                      frames[sent[i] - 1]["angles"].get<std::vector<std::uint8_t>>())
                << "send " << i << " (frame " << sent[i] << ")";
        }
        EXPECT_EQ(device.reads, 1u);
    }
    EXPECT_GE(runs, 3u);
}

// The vectors' sequences, played on time from their files: every frame's time, angles and speed.
TEST(MotionPlayback, VectorSequencesGiveTheirFrames) {
    const json vectors = loadVectors();
    ASSERT_GE(vectors["sequences"].size(), 3u);
    for (const json& c : vectors["sequences"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        MotionFile file;
        std::string error;
        ASSERT_TRUE(parseMotion(c["file"].dump(), file, error)) << error;
        const Sequence* sequence = file.sequence(c["sequence"].get<std::string>());
        ASSERT_NE(sequence, nullptr);
        const auto start = c["start"].get<std::vector<std::uint8_t>>();
        FakeClock clock;
        FakeDevice device(clock, start);
        EXPECT_EQ(periodFromRate(c["rate"].get<double>()), c["period_ns"].get<Nanos>());
        Playback playback(planSequence(file, *sequence), c.value("loop", sequence->loop),
                          c["period_ns"].get<Nanos>(), file.servos, "sequence");
        ASSERT_EQ(play(playback, device, clock), PlayOutcome::Done);
        const json& frames = c["frames"];
        ASSERT_EQ(device.frames.size(), frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(device.frames[i].at, frames[i]["at_ns"].get<Nanos>()) << "frame " << i;
            EXPECT_EQ(device.frames[i].angles, frames[i]["angles"].get<std::vector<std::uint8_t>>())
                << "frame " << i;
            EXPECT_EQ(device.frames[i].speeds,
                      std::vector<std::uint8_t>(start.size(), frames[i]["speed"].get<int>()))
                << "frame " << i;
        }
    }
}

// Version 2 sequences with limits, units and a smooth curve, from the independent generator's
// exact arithmetic (profile_vectors.json).
TEST(MotionPlayback, ProfileSequencesGiveTheirFrames) {
    std::ifstream in(KINOVEX_MOTION_TEST_DATA "/profile_vectors.json");
    const json vectors = json::parse(in);
    ASSERT_GE(vectors["sequences"].size(), 2u);
    for (const json& c : vectors["sequences"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        MotionFile file;
        std::string error;
        ASSERT_TRUE(parseMotion(c["file"].dump(), file, error)) << error;
        const Sequence* sequence = file.sequence(c["sequence"].get<std::string>());
        ASSERT_NE(sequence, nullptr);
        const auto start = c["start"].get<std::vector<std::uint8_t>>();
        FakeClock clock;
        FakeDevice device(clock, start);
        Playback playback(planSequence(file, *sequence), sequence->loop,
                          c["period_ns"].get<Nanos>(), file.servos, "sequence");
        ASSERT_EQ(play(playback, device, clock), PlayOutcome::Done) << playback.refusal();
        const json& frames = c["frames"];
        ASSERT_EQ(device.frames.size(), frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(device.frames[i].at, frames[i]["at_ns"].get<Nanos>()) << "frame " << i;
            EXPECT_EQ(device.frames[i].angles, frames[i]["angles"].get<std::vector<std::uint8_t>>())
                << "frame " << i;
        }
    }
}

std::vector<FakeDevice::Frame> playedFrames(const MotionFile& file, const Sequence& sequence,
                                            const std::vector<std::uint8_t>& start) {
    FakeClock clock;
    FakeDevice device(clock, start);
    Playback playback(planSequence(file, sequence), sequence.loop, 20 * kMs, file.servos, "s");
    EXPECT_EQ(play(playback, device, clock), PlayOutcome::Done) << playback.refusal();
    return device.frames;
}

// upgrade's file plays every frame of the old one: the vectors' files and the example.
TEST(MotionPlayback, UpgradedFilesPlayTheSameFrames) {
    std::vector<std::string> texts;
    const json vectors = loadVectors();
    for (const json& c : vectors["sequences"]) {
        texts.push_back(c["file"].dump());
    }
    std::ifstream example(KINOVEX_MOTION_TEST_DATA "/../../examples/wave.json");
    texts.emplace_back(std::istreambuf_iterator<char>(example), std::istreambuf_iterator<char>());
    for (const std::string& text : texts) {
        MotionFile old, upgraded;
        std::string error;
        ASSERT_TRUE(parseMotion(text, old, error)) << error;
        ASSERT_EQ(old.version, 1u);
        ASSERT_TRUE(parseMotion(motionText(upgradedDocument(old)), upgraded, error)) << error;
        EXPECT_EQ(upgraded.version, 2u);
        EXPECT_EQ(upgraded.servos, old.servos);
        ASSERT_EQ(upgraded.limits.size(), old.limits.size());
        for (const Limit& limit : old.limits) {
            ASSERT_NE(upgraded.limit(limit.servo), nullptr);
            EXPECT_EQ(upgraded.limit(limit.servo)->min, limit.min);
            EXPECT_EQ(upgraded.limit(limit.servo)->max, limit.max);
        }
        ASSERT_EQ(upgraded.homeAngles.size(), old.homeAngles.size());
        EXPECT_EQ(upgraded.easing, Easing::Linear);
        for (const Sequence& sequence : old.sequences) {
            SCOPED_TRACE(sequence.name);
            const std::vector<std::uint8_t> start(old.servos, 90);
            const auto before = playedFrames(old, sequence, start);
            const auto after = playedFrames(upgraded, *upgraded.sequence(sequence.name), start);
            ASSERT_EQ(after.size(), before.size());
            for (std::size_t i = 0; i < before.size(); ++i) {
                EXPECT_EQ(after[i].at, before[i].at) << i;
                EXPECT_EQ(after[i].angles, before[i].angles) << i;
                EXPECT_EQ(after[i].speeds, before[i].speeds) << i;
            }
        }
    }
}

// A step whose start is the controller's read is timed after that read, and refused before any
// frame when its time or its curve cannot keep the limits.
TEST(MotionPlayback, AStepBeyondTheLimitsIsRefusedBeforeAnyFrame) {
    const std::string head = R"({"format": "kinovex-motion", "version": 2, "servos": {
        "base": {"channel": 0, "unit": "deg", "range": [0, 180], "max_speed": 90, "max_accel": 180},
        "hand": {"channel": 1, "unit": "us", "range": [500, 2500], "max_speed": 1000}},
        "sequences": {"s": )";
    struct Case {
        const char* sequence;
        std::vector<std::uint8_t> start;
        const char* refusal;
    };
    const Case cases[] = {
        {R"({"steps": [{"angles": {"base": 180}, "in_ms": 1000}]})",
         {0, 0},
         "sequence \"s\" (angles): 1000 ms is too short, needs at least 2500 ms: base moves "
         "180 deg at 90 deg/s and 180 deg/s^2"},
        // A servo that the steps before did not name starts from the read.
        {R"({"steps": [{"angles": {"base": 10}, "in_ms": 3000}, {"angles": {"hand": 2500},
            "in_ms": 500}]})",
         {14, 0},
         "sequence \"s\", loop 1 of 1, step 2 of 2 (angles): 500 ms is too short, needs at least "
         "2000 ms: hand moves 2000 us at 1000 us/s"},
        {R"({"steps": [{"angles": {"base": 100}, "in_ms": 9000, "easing": "linear"}]})",
         {0, 0},
         "sequence \"s\" (angles): linear cannot keep base within its max_accel of 180 deg/s^2: "
         "use ease-in-out, trapezoid or s-curve"},
        {R"({"smooth": true, "steps": [{"angles": {"base": 90}, "in_ms": 1200},
            {"angles": {"base": 180}, "in_ms": 1200}]})",
         {0, 0},
         "sequence \"s\", loop 1 of 1, step 1 of 2 (angles): the smooth curve moves base at "
         "100 deg/s, above its max_speed of 90 deg/s: give its steps more time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence);
        MotionFile file;
        std::string error;
        ASSERT_TRUE(parseMotion(head + c.sequence + "}}", file, error)) << error;
        FakeClock clock;
        FakeDevice device(clock, c.start);
        Playback playback(planSequence(file, file.sequences[0]), file.sequences[0].loop, 20 * kMs,
                          file.servos, "sequence \"s\"");
        EXPECT_EQ(play(playback, device, clock), PlayOutcome::Refused);
        EXPECT_EQ(playback.refusal(), c.refusal);
        EXPECT_EQ(device.reads, 1u);
        EXPECT_TRUE(device.frames.empty());
    }
}

// A file of two controllers: each controller's play has its own servos and its own step times;
// taking for every step the longest of both, the two arrive together.
TEST(MotionPlayback, TwoControllersArriveTogetherWithTheLongestTimes) {
    MotionFile file;
    std::string error;
    ASSERT_TRUE(parseMotion(R"({"format": "kinovex-motion", "version": 2,
        "controllers": {"arm": {"transport": "usb", "servos": 3},
                        "hand": {"transport": "uart", "port": 1, "servos": 2}},
        "servos": {"base": {"channel": 2, "controller": "arm", "max_speed": 100, "max_accel": 200},
                   "grip": {"channel": 0, "controller": "hand", "max_speed": 300}},
        "sequences": {"s": {"loop": 2, "steps": [{"angles": {"base": 200, "grip": 10}},
                                                 {"angles": {"grip": 250}, "hold_ms": 100},
                                                 {"angles": {"base": 50}, "in_ms": 3000}]}}})",
                            file, error))
        << error;
    ASSERT_EQ(file.controllers.size(), 2u);
    EXPECT_EQ(file.servos, 3u);
    const Sequence& sequence = file.sequences[0];
    FakeClock clock;
    FakeDevice arm(clock, {0, 0, 0}), hand(clock, {0, 0});
    Playback armPlay(planSequence(file, sequence, 0), 2, 20 * kMs, 3, "arm");
    Playback handPlay(planSequence(file, sequence, 1), 2, 20 * kMs, 2, "hand");
    ASSERT_TRUE(armPlay.begin(arm)) << armPlay.refusal();
    ASSERT_TRUE(handPlay.begin(hand)) << handPlay.refusal();
    // base: 200 raw at 100/s and 200/s^2, 2.5 s; grip: 10 raw, then 240, at 300/s.
    EXPECT_EQ(armPlay.stepTimes(), (std::vector<unsigned>{2500, 0, 3000}));
    EXPECT_EQ(handPlay.stepTimes(), (std::vector<unsigned>{34, 800, 3000}));
    std::vector<unsigned> first, later;
    for (const bool loop : {false, true}) {
        std::vector<unsigned>& longest = loop ? later : first;
        const std::vector<unsigned> a = armPlay.stepTimes(loop), b = handPlay.stepTimes(loop);
        for (std::size_t j = 0; j < a.size(); ++j) {
            longest.push_back(std::max(a[j], b[j]));
        }
    }
    for (Playback* play : {&armPlay, &handPlay}) {
        play->setStepFloors(first, later);
        ASSERT_TRUE(play->plan(play->targets()));
    }
    armPlay.start(0);
    handPlay.start(0);
    while (!armPlay.done() || !handPlay.done()) {
        Playback& next =
            handPlay.done() || (!armPlay.done() && armPlay.nextDue() <= handPlay.nextDue())
                ? armPlay
                : handPlay;
        clock.waitUntil(next.nextDue());
        next.step(&next == &armPlay ? static_cast<Device&>(arm) : hand, clock.now());
    }
    // Every step of both ends in the same period: the same frames at the same times.
    ASSERT_EQ(arm.frames.size(), hand.frames.size());
    for (std::size_t i = 0; i < arm.frames.size(); ++i) {
        EXPECT_EQ(arm.frames[i].at, hand.frames[i].at) << i;
    }
    EXPECT_EQ(arm.frames.back().angles, (std::vector<std::uint8_t>{0, 0, 50}));
    EXPECT_EQ(hand.frames.back().angles, (std::vector<std::uint8_t>{250, 0}));
}

TEST(MotionPlayback, UntouchedServosKeepTheirTargetsAndOneSpeedGoesToAll) {
    FakeClock clock;
    FakeDevice device(clock, {10, 20, 30, 40});
    PlanStep step;
    step.angles = {{2, 130}};
    step.inMs = 100;
    step.speed = 200;
    Playback playback({step}, 1, 20 * kMs, 4, "the move");
    ASSERT_EQ(play(playback, device, clock), PlayOutcome::Done);
    ASSERT_EQ(device.frames.size(), 5u);
    for (const FakeDevice::Frame& frame : device.frames) {
        EXPECT_EQ(frame.angles[0], 10);
        EXPECT_EQ(frame.angles[1], 20);
        EXPECT_EQ(frame.angles[3], 40);
        EXPECT_EQ(frame.speeds, std::vector<std::uint8_t>(4, 200));
    }
    EXPECT_EQ(device.frames.back().angles, (std::vector<std::uint8_t>{10, 20, 130, 40}));
    EXPECT_EQ(device.frames.front().at, 20 * kMs);
    EXPECT_EQ(device.frames.back().at, 100 * kMs);
}

// Steps follow one timeline: each starts after the ones before it and their holds, the last
// frame of each is its pose exactly, and the loops repeat it.
TEST(MotionPlayback, SequencesKeepOneTimelineAcrossStepsHoldsAndLoops) {
    FakeClock clock;
    FakeDevice device(clock, {0, 0});
    PlanStep a, b;
    a.angles = {{0, 100}};
    a.inMs = 40;
    a.holdMs = 60;
    a.label = "pose \"a\"";
    b.angles = {{0, 0}, {1, 50}};
    b.inMs = 0;
    b.holdMs = 10;
    device.exchange = {3 * kMs};
    Playback playback({a, b}, 2, 20 * kMs, 2, "sequence \"s\"");
    ASSERT_EQ(play(playback, device, clock), PlayOutcome::Done);
    // Loop 1: a at 20, 40; b at 100. Loop 2 starts at 110: a at 130, 150; b at 210.
    std::vector<Nanos> at;
    for (const auto& frame : device.frames) {
        at.push_back(frame.at / kMs);
    }
    EXPECT_EQ(at, (std::vector<Nanos>{20, 40, 100, 130, 150, 210}));
    EXPECT_EQ(device.frames[1].angles, (std::vector<std::uint8_t>{100, 0}));
    EXPECT_EQ(device.frames[2].angles, (std::vector<std::uint8_t>{0, 50}));
    // Loop 2 starts from where loop 1 ended: servo 1 stays at 50 while servo 0 moves.
    EXPECT_EQ(device.frames[3].angles, (std::vector<std::uint8_t>{50, 50}));
    EXPECT_EQ(device.frames.back().angles, (std::vector<std::uint8_t>{0, 50}));
    EXPECT_EQ(playback.targets(), (std::vector<std::uint8_t>{0, 50}));
    EXPECT_EQ(device.reads, 1u); // one read for the whole sequence
}

// A step whose last frame is late still arrives exactly; the next step's frames then come as
// they are due on the timeline.
TEST(MotionPlayback, ALateStepEndStillSendsItsTargets) {
    FakeClock clock;
    FakeDevice device(clock, {0});
    PlanStep a, b;
    a.angles = {{0, 100}};
    a.inMs = 40;
    b.angles = {{0, 200}};
    b.inMs = 40;
    device.exchange = {1 * kMs, 70 * kMs, 1 * kMs};
    Playback playback({a, b}, 1, 20 * kMs, 1, "sequence \"s\"");
    ASSERT_EQ(play(playback, device, clock), PlayOutcome::Done);
    ASSERT_EQ(device.frames.size(), 3u);
    EXPECT_EQ(device.frames[1].angles[0], 100); // a's last, at 40
    EXPECT_EQ(device.frames[2].at, 110 * kMs);  // b's frames were due at 60 and 80: its last
    EXPECT_EQ(device.frames[2].angles[0], 200);
}

TEST(MotionPlayback, UntilStoppedLoopsUntilTheStop) {
    FakeClock clock;
    FakeDevice device(clock, {0});
    PlanStep a, b;
    a.angles = {{0, 10}};
    a.inMs = 100;
    b.angles = {{0, 0}};
    b.inMs = 100;
    clock.stopAt(1050 * kMs);
    Playback playback({a, b}, 0, 20 * kMs, 1, "sequence \"s\"");
    ASSERT_EQ(play(playback, device, clock), PlayOutcome::Stopped);
    EXPECT_EQ(device.frames.size(), 52u); // every frame due before the stop
    EXPECT_EQ(playback.stoppedWhere(), "sequence \"s\", loop 6, step 1 of 2, after frame 2 of 5");
}

// A play until stopped runs for days: what it keeps of the frames' lateness stays bounded, and
// the largest lateness is still that of all frames.
TEST(MotionPlayback, UntilStoppedKeepsBoundedLateness) {
    FakeClock clock;
    FakeDevice device(clock, {0});
    device.exchange = {0, 500 * kMs, 0}; // the second frame's exchange makes the third late
    PlanStep a, b;
    a.angles = {{0, 10}};
    a.inMs = 20;
    b.angles = {{0, 0}};
    b.inMs = 20;
    const Nanos frames = 3 * kLatenessKept;
    clock.stopAt(frames * 20 * kMs);
    Playback playback({a, b}, 0, 20 * kMs, 1, "sequence \"s\"");
    ASSERT_EQ(play(playback, device, clock), PlayOutcome::Stopped);
    EXPECT_GT(playback.framesSent(), 2 * kLatenessKept);
    EXPECT_GE(playback.lateness().size(), kLatenessKept);
    EXPECT_LT(playback.lateness().size(), 2 * kLatenessKept);
    EXPECT_EQ(playback.largestLateness(), 480 * kMs);
    EXPECT_EQ(playback.lateness().back(), 0);
}

// Steps of 0 ms looped until stopped are all due at once: each frame is late only by the
// exchange before it, not by the time since the start (which grew without end).
TEST(MotionPlayback, FramesDueAtOnceAreLateFromTheFrameBefore) {
    FakeClock clock;
    FakeDevice device(clock, {0});
    device.exchange = {2 * kMs};
    PlanStep a, b;
    a.angles = {{0, 10}};
    b.angles = {{0, 20}};
    Playback playback({a, b}, 0, 20 * kMs, 1, "sequence \"s\"");
    ASSERT_TRUE(playback.begin(device));
    playback.start(clock.now());
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(playback.step(device, clock.now()));
    }
    EXPECT_EQ(playback.framesSent(), 1000u);
    EXPECT_EQ(playback.nextDue(), 0);
    EXPECT_EQ(playback.lateness().front(), 0);
    EXPECT_EQ(playback.lateness().back(), 2 * kMs);
    EXPECT_EQ(playback.largestLateness(), 2 * kMs);
}

TEST(MotionPlayback, AStopBetweenFramesSendsNothingMore) {
    FakeClock clock;
    FakeDevice device(clock, {0, 0});
    PlanStep step;
    step.angles = {{0, 200}};
    step.inMs = 1000;
    clock.stopAt(130 * kMs);
    Playback playback({step}, 1, 20 * kMs, 2, "the move");
    ASSERT_EQ(play(playback, device, clock), PlayOutcome::Stopped);
    ASSERT_EQ(device.frames.size(), 6u);
    EXPECT_EQ(device.frames.back().at, 120 * kMs);
    EXPECT_EQ(playback.targets(), device.frames.back().angles);
    EXPECT_EQ(playback.stoppedWhere(), "the move, after frame 6 of 50");
}

TEST(MotionPlayback, ADeviceFailureStopsAtOnceAndNamesTheFrame) {
    FakeClock clock;
    FakeDevice device(clock, {0, 0});
    device.failAt = 4;
    PlanStep a, b;
    a.angles = {{0, 200}};
    a.inMs = 200;
    a.label = "pose \"up\"";
    b.angles = {{0, 0}};
    b.inMs = 200;
    Playback playback({b, a}, 3, 20 * kMs, 2, "sequence \"s\"");
    ASSERT_EQ(play(playback, device, clock), PlayOutcome::Failed);
    EXPECT_EQ(device.frames.size(), 3u);
    EXPECT_EQ(device.failures, 1u); // nothing after the failure
    EXPECT_EQ(playback.failure().code, 3);
    EXPECT_STREQ(playback.failure().operation, "setServos");
    EXPECT_EQ(playback.where(), "sequence \"s\", loop 1 of 3, step 1 of 2, frame 4 of 10");
}

TEST(MotionPlayback, AFailedReadSendsNothing) {
    FakeClock clock;
    FakeDevice device(clock, {0});
    device.failRead = 1;
    PlanStep step;
    step.angles = {{0, 9}};
    Playback playback({step}, 1, 20 * kMs, 1, "the move");
    ASSERT_EQ(play(playback, device, clock), PlayOutcome::Failed);
    EXPECT_TRUE(device.frames.empty());
    EXPECT_STREQ(playback.failure().operation, "getServos");
    EXPECT_EQ(playback.where(), "the move, reading the servos");
}

TEST(MotionPlayback, LatenessSummary) {
    std::vector<Nanos> lateness;
    for (Nanos i = 1; i <= 200; ++i) {
        lateness.push_back(i);
    }
    const LatenessSummary summary = summarise(lateness);
    EXPECT_EQ(summary.median, 100);
    EXPECT_EQ(summary.p99, 198);
    EXPECT_EQ(summary.largest, 200);
    EXPECT_EQ(summarise({}).largest, 0);
}

} // namespace
