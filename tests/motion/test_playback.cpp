// The player over a scripted device on a fake clock: the vectors' late exchanges, sequences on
// one timeline, loops, device failures and stops, the speeds a play leaves, the limits it holds
// targets to and the wait for rest.
#include "playback.h"
#include "player.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <map>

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

// A controller whose exchanges take scripted times; every frame is kept with its time. Its
// speeds read 254 unless told otherwise, so that a play at the default speed restores nothing.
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
            speeds[i] = i < speeds_.size() ? speeds_[i] : 254;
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
    std::uint8_t getConfigServo(std::uint8_t servo, std::uint8_t* min, std::uint8_t* max) override {
        if (!offersConfig) {
            return kNotOffered;
        }
        configReads.push_back(servo);
        if (failConfig != 0) {
            return failConfig;
        }
        const auto it = limits.find(servo);
        *min = it == limits.end() ? 0 : it->second.first;
        *max = it == limits.end() ? 254 : it->second.second;
        return 0;
    }
    // At rest from the restAfter-th question on; each question takes restPoll of the clock.
    std::uint8_t isNotInMotion(std::uint8_t* atRest) override {
        if (restAfter < 0) {
            return kNotOffered;
        }
        ++restQuestions;
        *atRest = restQuestions >= static_cast<unsigned>(restAfter) ? 1 : 0;
        return 0;
    }
    void readSpeeds(std::vector<std::uint8_t> speeds) { speeds_ = std::move(speeds); }

    bool offersConfig = false;
    std::map<unsigned, std::pair<std::uint8_t, std::uint8_t>> limits;
    std::uint8_t failConfig = 0;
    std::vector<unsigned> configReads;
    int restAfter = -1; // -1: the question is not offered
    unsigned restQuestions = 0;

    std::vector<Nanos> exchange; // how long each setServos takes
    std::size_t failAt = 0;      // the first setServos that fails (1-based); 0: none
    std::uint8_t failRead = 0;
    unsigned reads = 0;
    unsigned failures = 0;
    std::vector<Frame> frames;

  private:
    FakeClock& clock_;
    std::vector<std::uint8_t> targets_;
    std::vector<std::uint8_t> speeds_;
};

json loadVectors() {
    std::ifstream in(KINOVEX_MOTION_TEST_DATA "/vectors.json");
    return json::parse(in);
}

// The vectors' player runs: a late exchange is followed by the frame then due, not the next one.
TEST(MotionPlayback, VectorsSendTheFramesDueAfterLateExchanges) {
    unsigned runs = 0, skipped = 0;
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
        // Every frame planned and not sent was replaced by a later one, and is counted so.
        EXPECT_EQ(playback.skippedFrames(), frames.size() - sent.size());
        skipped += playback.skippedFrames();
    }
    EXPECT_GE(runs, 3u);
    EXPECT_GT(skipped, 0u);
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
        const std::vector<std::uint8_t> startSpeeds(start.size(), 7);
        device.readSpeeds(startSpeeds);
        EXPECT_EQ(periodFromRate(c["rate"].get<double>()), c["period_ns"].get<Nanos>());
        const std::vector<PlanStep> steps = planSequence(file, *sequence);
        Playback playback(steps, c.value("loop", sequence->loop), c["period_ns"].get<Nanos>(),
                          file.servos, "sequence");
        ASSERT_EQ(play(playback, device, clock), PlayOutcome::Done);
        const json& frames = c["frames"];
        // The frames, then the restore of the speeds read.
        ASSERT_EQ(device.frames.size(), frames.size() + 1);
        EXPECT_EQ(device.frames.back().speeds, startSpeeds);
        EXPECT_EQ(device.frames.back().angles, device.frames[frames.size() - 1].angles);
        std::vector<std::uint8_t> speeds = startSpeeds;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(device.frames[i].at, frames[i]["at_ns"].get<Nanos>()) << "frame " << i;
            EXPECT_EQ(device.frames[i].angles, frames[i]["angles"].get<std::vector<std::uint8_t>>())
                << "frame " << i;
            // A servo the frame's step moves takes its speed; the others keep theirs.
            const int speed = frames[i]["speed"].get<int>();
            for (std::size_t servo = 0; servo < speeds.size(); ++servo) {
                const std::uint8_t got = device.frames[i].speeds[servo];
                EXPECT_TRUE(got == speed || got == speeds[servo])
                    << "frame " << i << " servo " << servo << ": " << int(got);
                speeds[servo] = got;
            }
            EXPECT_NE(
                std::count(device.frames[i].speeds.begin(), device.frames[i].speeds.end(), speed),
                0)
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

// The servos a move leaves alone keep their targets and the speeds the person set; once it is
// over, one more exchange gives the moved servo its own speed back.
TEST(MotionPlayback, UntouchedServosKeepTheirTargetsAndSpeedsAndTheEndRestoresSpeeds) {
    FakeClock clock;
    FakeDevice device(clock, {10, 20, 30, 40});
    device.readSpeeds({20, 255, 5, 100}); // 255 read back is sent as 254, which the library takes
    PlanStep step;
    step.angles = {{2, 130}};
    step.inMs = 100;
    step.speed = 200;
    Playback playback({step}, 1, 20 * kMs, 4, "the move");
    ASSERT_EQ(play(playback, device, clock), PlayOutcome::Done);
    ASSERT_EQ(device.frames.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        const FakeDevice::Frame& frame = device.frames[i];
        EXPECT_EQ(frame.angles[0], 10);
        EXPECT_EQ(frame.angles[1], 20);
        EXPECT_EQ(frame.angles[3], 40);
        EXPECT_EQ(frame.speeds, (std::vector<std::uint8_t>{20, 254, 200, 100}));
    }
    EXPECT_EQ(device.frames[4].angles, (std::vector<std::uint8_t>{10, 20, 130, 40}));
    EXPECT_EQ(device.frames.front().at, 20 * kMs);
    EXPECT_EQ(device.frames[4].at, 100 * kMs);
    const FakeDevice::Frame& restore = device.frames.back();
    EXPECT_EQ(restore.angles, device.frames[4].angles);
    EXPECT_EQ(restore.speeds, (std::vector<std::uint8_t>{20, 254, 5, 100}));
    EXPECT_EQ(restore.at, 100 * kMs); // at once: nothing to wait for after a timed move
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
    // The second frame's exchange makes the third late.
    PlanStep a, b;
    a.angles = {{0, 10}};
    a.inMs = 20;
    b.angles = {{0, 0}};
    b.inMs = 20;
    const Nanos frames = 3 * kLatenessKept;
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        FakeClock clock;
        FakeDevice device(clock, {0});
        device.exchange = {0, 500 * kMs, 0};
        clock.stopAt(frames * 20 * kMs);
        Playback playback({a, b}, 0, 20 * kMs, 1, "sequence \"s\"");
        playback.keepLateness(keep);
        ASSERT_EQ(play(playback, device, clock), PlayOutcome::Stopped);
        EXPECT_GT(playback.framesSent(), 2 * kLatenessKept);
        EXPECT_EQ(playback.largestLateness(), 480 * kMs);
        // Each step is one frame: a late one is sent late, never replaced.
        EXPECT_EQ(playback.skippedFrames(), 0u);
        if (keep) {
            // The latest frames, oldest first: the ring went round more than once.
            ASSERT_EQ(playback.lateness().size(), kLatenessKept);
            EXPECT_EQ(playback.lateness().back(), 0);
        } else {
            EXPECT_TRUE(playback.lateness().empty());
        }
    }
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
    playback.keepLateness(true);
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

// A target outside its servo's limits is refused before anything is sent; the limits are the
// file's where it gives them, else the controller's, read once for each servo moved.
TEST(MotionPlayback, TargetsOutsideTheirLimitsAreRefusedBeforeAnyFrame) {
    struct Case {
        const char* name;
        std::vector<Limit> fileLimits;
        std::uint8_t failConfig;
        PlayOutcome outcome;
        std::vector<unsigned> configReads; // servos whose limits were read, in order
        const char* message;
    };
    // Step 1 moves servos 1 and 2 to 70 and 100, step 2 servo 1 to 20; the controller holds
    // servo 1 to 60..180.
    const Case cases[] = {
        {"the controller's",
         {},
         0,
         PlayOutcome::Refused,
         {1, 2},
         "sequence \"s\", loop 1 of 1, step 2 of 2 (pose \"low\"): servo 1 to 20 is outside its "
         "limits 60 to 180 (the controller's); nothing sent"},
        {"the file's instead", {{1, 10, 200}}, 0, PlayOutcome::Done, {2}, ""},
        {"the file's narrower",
         {{2, 0, 99}},
         0,
         PlayOutcome::Refused,
         {1},
         "sequence \"s\", loop 1 of 1, step 1 of 2: servo 2 to 100 is outside its limits 0 to 99 "
         "(the file's); nothing sent"},
        {"a failed read", {}, 2, PlayOutcome::Failed, {1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeDevice device(clock, {0, 90, 90});
        device.offersConfig = true;
        device.limits[1] = {60, 180};
        device.failConfig = c.failConfig;
        PlanStep a, b;
        a.angles = {{1, 70}, {2, 100}};
        a.inMs = 40;
        b.angles = {{1, 20}};
        b.label = "pose \"low\"";
        Playback playback({a, b}, 1, 20 * kMs, 3, "sequence \"s\"");
        playback.setLimits(c.fileLimits);
        EXPECT_EQ(play(playback, device, clock), c.outcome);
        EXPECT_EQ(device.configReads, c.configReads);
        EXPECT_EQ(playback.refusal(), c.message);
        if (c.outcome != PlayOutcome::Done) {
            EXPECT_TRUE(device.frames.empty());
        }
        if (c.outcome == PlayOutcome::Failed) {
            EXPECT_STREQ(playback.failure().operation, "getConfigServo");
            EXPECT_EQ(playback.where(), "sequence \"s\", reading the servos");
        }
    }
}

// The end of a play: the wait for rest when asked (bounded), and the speeds read at the start
// given back after it, after a stop too; a jump's servos are given theirs only once at rest.
TEST(MotionPlayback, TheEndWaitsForRestWhenAskedAndRestoresTheSpeeds) {
    struct Case {
        const char* name;
        unsigned inMs;
        bool wait;
        int restAfter; // questions until at rest; -1 not offered
        Nanos stopAt;  // -1: none
        PlayOutcome outcome;
        unsigned questions;
        bool restored; // the last frame is the restore
        Nanos restoreAt;
    };
    const Case cases[] = {
        {"no wait", 100, false, 3, -1, PlayOutcome::Done, 0, true, 100 * kMs},
        {"wait, at rest at the third question", 100, true, 3, -1, PlayOutcome::Done, 3, true,
         140 * kMs},
        {"wait, never at rest", 100, true, 1000000, -1, PlayOutcome::StillMoving, 51, true,
         1100 * kMs},
        {"wait, stopped meanwhile", 100, true, 1000000, 300 * kMs, PlayOutcome::Stopped, 10, true,
         300 * kMs},
        {"wait, not offered", 100, true, -1, -1, PlayOutcome::Failed, 0, false, 0},
        {"stopped during the move", 100, false, 3, 50 * kMs, PlayOutcome::Stopped, 0, true,
         50 * kMs},
        {"a jump, at rest at the second question", 0, false, 2, -1, PlayOutcome::Done, 2, true,
         20 * kMs},
        {"a jump still moving: its own speed kept", 0, false, 1000000, -1, PlayOutcome::Done, 51,
         false, 0},
        {"a jump, at rest not offered", 0, false, -1, -1, PlayOutcome::Done, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FakeDevice device(clock, {0, 0});
        device.readSpeeds({30, 40});
        device.restAfter = c.restAfter;
        if (c.stopAt >= 0) {
            clock.stopAt(c.stopAt);
        }
        PlanStep step;
        step.angles = {{0, 200}};
        step.inMs = c.inMs;
        Playback playback({step}, 1, 20 * kMs, 2, "the move");
        PlayOptions options;
        options.wait = c.wait;
        options.waitLimit = 1000 * kMs;
        EXPECT_EQ(play(playback, device, clock, options), c.outcome);
        EXPECT_EQ(device.restQuestions, c.questions);
        ASSERT_FALSE(device.frames.empty());
        const FakeDevice::Frame& last = device.frames.back();
        EXPECT_EQ(last.speeds == (std::vector<std::uint8_t>{30, 40}), c.restored);
        if (c.restored) {
            EXPECT_EQ(last.at, c.restoreAt);
            EXPECT_EQ(last.angles, device.frames[device.frames.size() - 2].angles);
        } else {
            EXPECT_EQ(last.speeds, (std::vector<std::uint8_t>{254, 40}));
        }
        if (c.outcome == PlayOutcome::Failed) {
            EXPECT_STREQ(playback.failure().operation, "isNotInMotion");
        }
    }
}

// Nothing is restored after a device failure, nor when the speeds are already the controller's.
TEST(MotionPlayback, NoRestoreAfterAFailureOrWhenNothingChanged) {
    for (const bool failing : {true, false}) {
        FakeClock clock;
        FakeDevice device(clock, {0});
        device.readSpeeds({failing ? std::uint8_t{9} : kDefaultSpeed});
        device.failAt = failing ? 3 : 0;
        PlanStep step;
        step.angles = {{0, 100}};
        step.inMs = 100;
        Playback playback({step}, 1, 20 * kMs, 1, "the move");
        EXPECT_EQ(play(playback, device, clock), failing ? PlayOutcome::Failed : PlayOutcome::Done);
        EXPECT_EQ(device.frames.size(), failing ? 2u : 5u);
        EXPECT_EQ(device.failures, failing ? 1u : 0u);
    }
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
