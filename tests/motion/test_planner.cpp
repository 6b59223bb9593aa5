// The planner against tests/motion/vectors.json, the file that every front end is tested against.
#include "planner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using kinovex::motion::Easing;
using kinovex::motion::Move;
using kinovex::motion::Nanos;
using nlohmann::json;

// A file that cannot be opened leaves nothing to parse, so json::parse throws and the test fails
// instead of running on no vectors.
json loadVectors() {
    std::ifstream in(KINOVEX_MOTION_TEST_DATA "/vectors.json");
    return json::parse(in);
}

std::vector<std::uint8_t> bytes(const json& list) {
    return list.get<std::vector<std::uint8_t>>();
}

// Builds the move with the period stored in the vector, not one computed from its rate, so an
// error in periodFromRate does not also upset the frame checks.
Move moveOf(const json& c) {
    return Move(bytes(c["start"]), bytes(c["target"]), c["duration_ms"].get<unsigned>(),
                *kinovex::motion::easingFromName(c["easing"].get<std::string>()),
                c["period_ns"].get<Nanos>());
}

TEST(MotionPlanner, VectorsGiveTheirFrames) {
    const json vectors = loadVectors();
    ASSERT_GE(vectors["moves"].size(), 10u);
    for (const json& c : vectors["moves"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        EXPECT_EQ(kinovex::motion::periodFromRate(c["rate"].get<double>()),
                  c["period_ns"].get<Nanos>());
        const Move move = moveOf(c);
        ASSERT_EQ(move.frameCount(), c["frames"].size());
        for (const json& f : c["frames"]) {
            // The frame number comes from the vector, not from the position in the list, and
            // counts from 1.
            const unsigned k = f["k"].get<unsigned>();
            EXPECT_EQ(move.dueAt(k), f["at_ns"].get<Nanos>()) << "frame " << k;
            EXPECT_EQ(move.frame(k), bytes(f["angles"])) << "frame " << k;
        }
        // Only some vectors have a "due" list. Each entry is a pair: a time since the start in
        // nanoseconds, and the number of the frame due then.
        for (const json& sample : c.value("due", json::array())) {
            EXPECT_EQ(move.dueFrame(sample[0].get<Nanos>()), sample[1].get<unsigned>())
                << "at " << sample[0];
        }
    }
}

TEST(MotionPlanner, LastFrameIsTheTargetsAtTheEndTime) {
    for (const Easing easing :
         {Easing::Linear, Easing::EaseIn, Easing::EaseOut, Easing::EaseInOut}) {
        // 333 ms is no multiple of the 20 ms period: 16 periods end at 320 and 17 at 340. The last
        // frame must be due at 333, not at the next full period. The third servo does not move.
        const Move move({0, 254, 7}, {254, 0, 7}, 333, easing, 20'000'000);
        EXPECT_EQ(move.dueAt(move.frameCount()), 333'000'000);
        EXPECT_EQ(move.frame(move.frameCount()), (std::vector<std::uint8_t>{254, 0, 7}));
    }
}

// Every frame of every easing stays between start and target, and so never reaches 255, and
// never goes back toward the start.
TEST(MotionPlanner, AnglesStayBetweenStartAndTargetAndMoveOneWay) {
    // Read as pairs, the servos cover the full range upward and downward, a single step each way,
    // and no movement at all.
    const std::vector<std::uint8_t> start{0, 254, 100, 1, 200};
    const std::vector<std::uint8_t> target{254, 0, 101, 0, 200};
    for (const Easing easing :
         {Easing::Linear, Easing::EaseIn, Easing::EaseOut, Easing::EaseInOut}) {
        // The durations are zero, just below, at and just above one 20 ms period, and two long
        // ones, the first of them no multiple of it.
        for (const unsigned ms : {0u, 1u, 19u, 20u, 21u, 999u, 3000u}) {
            const Move move(start, target, ms, easing, 20'000'000);
            std::vector<std::uint8_t> previous = start;
            for (unsigned k = 1; k <= move.frameCount(); ++k) {
                const std::vector<std::uint8_t> angles = move.frame(k);
                for (std::size_t i = 0; i < start.size(); ++i) {
                    const int lo = std::min(start[i], target[i]);
                    const int hi = std::max(start[i], target[i]);
                    ASSERT_GE(angles[i], lo) << kinovex::motion::easingName(easing) << " " << ms;
                    ASSERT_LE(angles[i], hi) << kinovex::motion::easingName(easing) << " " << ms;
                    // A servo with equal start and target counts as going up; the bounds above
                    // already hold it to one value.
                    const bool up = target[i] >= start[i];
                    ASSERT_TRUE(up ? angles[i] >= previous[i] : angles[i] <= previous[i]);
                }
                // Each frame is compared with the one before it, so a small step back is caught
                // even where it stays within the bounds.
                previous = angles;
            }
        }
    }
}

TEST(MotionPlanner, SerialPeriodIsTheWireTimeRoundedUp) {
    // 8n + 4 bytes of 10 bits at 9600 baud: 5 servos 45.83 ms, 1 servo 12.5 ms, 31 servos 262.5 ms.
    EXPECT_EQ(kinovex::motion::serialPeriod(5), 46'000'000);
    EXPECT_EQ(kinovex::motion::serialPeriod(1), 13'000'000);
    EXPECT_EQ(kinovex::motion::serialPeriod(31), 263'000'000);
    // 12 servos: 100 bytes, exactly 104.1666 ms.
    EXPECT_EQ(kinovex::motion::serialPeriod(12), 105'000'000);
}

// However small the rate, its period is a number of nanoseconds: a move of it is one frame at its
// end time, not a billion frames of a period that overflowed.
TEST(MotionPlanner, TinyRateGivesOneFrameAMove) {
    // One frame in 1000 seconds is 10^12 ns.
    EXPECT_EQ(kinovex::motion::periodFromRate(0.001), 1'000'000'000'000);
    // The last two rates give 10^27 and 10^309 ns, far more than a 64-bit integer holds, and the
    // second is beyond a double as well.
    for (const double rate : {1e-3, 1e-10, 1e-18, 1e-300}) {
        const Nanos period = kinovex::motion::periodFromRate(rate);
        // The bound is the length of the move below, 600000 ms: a period at least that long leaves
        // room for one frame only.
        EXPECT_GE(period, 600'000'000'000) << rate;
        const Move move({0, 100}, {254, 100}, 600000, Easing::Linear, period);
        EXPECT_EQ(move.frameCount(), 1u) << rate;
        EXPECT_EQ(move.dueAt(1), 600'000'000'000) << rate;
        // One nanosecond before the end no frame is due yet, which dueFrame reports as 0.
        EXPECT_EQ(move.dueFrame(599'999'999'999), 0u) << rate;
        EXPECT_EQ(move.frame(1), (std::vector<std::uint8_t>{254, 100})) << rate;
    }
}

TEST(MotionPlanner, EasingNames) {
    for (const char* name : {"linear", "ease-in", "ease-out", "ease-in-out"}) {
        const auto easing = kinovex::motion::easingFromName(name);
        ASSERT_TRUE(easing.has_value()) << name;
        // Each name must come back unchanged. EXPECT_STREQ compares the characters, where
        // EXPECT_EQ would compare the two pointers.
        EXPECT_STREQ(kinovex::motion::easingName(*easing), name);
    }
    // Names are matched with their case.
    EXPECT_FALSE(kinovex::motion::easingFromName("Linear").has_value());
    EXPECT_FALSE(kinovex::motion::easingFromName("").has_value());
}

} // namespace
