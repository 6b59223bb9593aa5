// The planner against tests/motion/vectors.json, the file that every front end is tested against.
#include "planner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace {

using kinovex::motion::Easing;
using kinovex::motion::Move;
using kinovex::motion::Nanos;
using nlohmann::json;

// The macro must be a string literal, because the path is joined to it at compile time. A file
// that cannot be opened leaves nothing to parse, so json::parse throws and the test fails instead
// of passing without cases.
json loadVectors() {
    std::ifstream in(KINOVEX_MOTION_TEST_DATA "/vectors.json");
    return json::parse(in);
}

// The conversion to 8 bits is not range checked: a 256 in the JSON would arrive as 0, so the lists
// must hold 0 to 255.
std::vector<std::uint8_t> bytes(const json& list) {
    return list.get<std::vector<std::uint8_t>>();
}

// The case must have every key read here and an easing name that easingFromName knows, since the
// optional is dereferenced without a check.
Move moveOf(const json& c) {
    return Move(bytes(c["start"]), bytes(c["target"]), c["duration_ms"].get<unsigned>(),
                *kinovex::motion::easingFromName(c["easing"].get<std::string>()),
                c["period_ns"].get<Nanos>());
}

TEST(MotionPlanner, VectorsGiveTheirFrames) {
    const json vectors = loadVectors();
    // A floor on the number of cases, so that a file cut short cannot pass by giving the loop
    // nothing to do.
    ASSERT_GE(vectors["moves"].size(), 10u);
    for (const json& c : vectors["moves"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        // The rate is only checked against the listed period. The move itself is built from the
        // listed one, so an error in periodFromRate shows here and does not shift the frame times
        // below.
        EXPECT_EQ(kinovex::motion::periodFromRate(c["rate"].get<double>()),
                  c["period_ns"].get<Nanos>());
        const Move move = moveOf(c);
        // An assertion that ends the test, because the frames below are compared one by one and
        // mean little when the counts differ.
        ASSERT_EQ(move.frameCount(), c["frames"].size());
        for (const json& f : c["frames"]) {
            const unsigned k = f["k"].get<unsigned>();
            EXPECT_EQ(move.dueAt(k), f["at_ns"].get<Nanos>()) << "frame " << k;
            EXPECT_EQ(move.frame(k), bytes(f["angles"])) << "frame " << k;
        }
        // The samples are optional pairs of a time in nanoseconds and the number of the latest
        // frame due by then.
        for (const json& sample : c.value("due", json::array())) {
            EXPECT_EQ(move.dueFrame(sample[0].get<Nanos>()), sample[1].get<unsigned>())
                << "at " << sample[0];
        }
    }
}

TEST(MotionPlanner, LastFrameIsTheTargetsAtTheEndTime) {
    for (const Easing easing :
         {Easing::Linear, Easing::EaseIn, Easing::EaseOut, Easing::EaseInOut}) {
        // One servo goes up, one goes down and one stays. 333 ms is 16.65 periods of 20 ms, so the
        // last frame has to fall on the end time itself and not on a multiple of the period, 320
        // or 340 ms.
        const Move move({0, 254, 7}, {254, 0, 7}, 333, easing, 20'000'000);
        EXPECT_EQ(move.dueAt(move.frameCount()), 333'000'000);
        EXPECT_EQ(move.frame(move.frameCount()), (std::vector<std::uint8_t>{254, 0, 7}));
    }
}

// Every frame of every easing stays between start and target, and so never reaches 255, and
// never goes back toward the start.
TEST(MotionPlanner, AnglesStayBetweenStartAndTargetAndMoveOneWay) {
    // By column: the full range up, the full range down, one raw step up, one raw step down, and a
    // servo that does not move.
    const std::vector<std::uint8_t> start{0, 254, 100, 1, 200};
    const std::vector<std::uint8_t> target{254, 0, 101, 0, 200};
    for (const Easing easing :
         {Easing::Linear, Easing::EaseIn, Easing::EaseOut, Easing::EaseInOut}) {
        // A jump, a time far below the 20 ms period, the times just around one period, one that is
        // no multiple of it (999) and one that is (3000).
        for (const unsigned ms : {0u, 1u, 19u, 20u, 21u, 999u, 3000u}) {
            const Move move(start, target, ms, easing, 20'000'000);
            // Starting from the start angles lets the first frame be checked for direction too.
            std::vector<std::uint8_t> previous = start;
            for (unsigned k = 1; k <= move.frameCount(); ++k) {
                const std::vector<std::uint8_t> angles = move.frame(k);
                for (std::size_t i = 0; i < start.size(); ++i) {
                    const int lo = std::min(start[i], target[i]);
                    const int hi = std::max(start[i], target[i]);
                    ASSERT_GE(angles[i], lo) << kinovex::motion::easingName(easing) << " " << ms;
                    ASSERT_LE(angles[i], hi) << kinovex::motion::easingName(easing) << " " << ms;
                    const bool up = target[i] >= start[i];
                    // Equal angles are allowed, since whole raw steps repeat: the servo going from
                    // 100 to 101 has just two values to spread over a move of 3000 ms. The servo
                    // that stays counts as going up, and the bounds above hold it at 200.
                    ASSERT_TRUE(up ? angles[i] >= previous[i] : angles[i] <= previous[i]);
                }
                previous = angles;
            }
        }
    }
}

TEST(MotionPlanner, SerialPeriodIsTheWireTimeRoundedUp) {
    // 8n + 4 bytes of 10 bits at 9600 baud: 5 servos 45.83 ms, 1 servo 12.5 ms, 31 servos 262.5 ms.
    EXPECT_EQ(kinovex::motion::serialPeriod(5), 46'000'000);
    // 12.5 ms gives 13, which rounding to the nearest would give as well, as it would for 5 and 31
    // servos. Only the 12 servos below, 104.17 ms to 105, tell rounding up apart from it.
    EXPECT_EQ(kinovex::motion::serialPeriod(1), 13'000'000);
    EXPECT_EQ(kinovex::motion::serialPeriod(31), 263'000'000);
    // 12 servos: 100 bytes, exactly 104.1666 ms.
    EXPECT_EQ(kinovex::motion::serialPeriod(12), 105'000'000);
}

// However small the rate, its period is a number of nanoseconds: a move of it is one frame at its
// end time, not a billion frames of a period that overflowed.
TEST(MotionPlanner, TinyRateGivesOneFrameAMove) {
    EXPECT_EQ(kinovex::motion::periodFromRate(0.001), 1'000'000'000'000);
    // 1e-3 is an ordinary period of 1000 s. 1e-10 would need 1e19 ns, more than a signed 64-bit
    // integer holds, and for 1e-300 the quotient 1e309 is beyond even a double.
    for (const double rate : {1e-3, 1e-10, 1e-18, 1e-300}) {
        const Nanos period = kinovex::motion::periodFromRate(rate);
        // Only a lower bound is asked for, as the exact period does not matter once it covers the
        // 600 s move below: one frame then does for the whole move.
        EXPECT_GE(period, 600'000'000'000) << rate;
        const Move move({0, 100}, {254, 100}, 600000, Easing::Linear, period);
        EXPECT_EQ(move.frameCount(), 1u) << rate;
        EXPECT_EQ(move.dueAt(1), 600'000'000'000) << rate;
        // One nanosecond before the end no frame is due yet, which is reported as 0 because frames
        // count from 1.
        EXPECT_EQ(move.dueFrame(599'999'999'999), 0u) << rate;
        EXPECT_EQ(move.frame(1), (std::vector<std::uint8_t>{254, 100})) << rate;
    }
}

json loadProfileVectors() {
    std::ifstream in(KINOVEX_MOTION_TEST_DATA "/profile_vectors.json");
    return json::parse(in);
}

// Entry i of the limits becomes servo i. The name takes the table's size before the push, so the
// first is "servo 0"; the refusal checks rebuild the same names to find them in the messages.
kinovex::motion::ServoTable tableOf(const json& limits) {
    kinovex::motion::ServoTable table;
    for (const json& pair : limits) {
        kinovex::motion::ServoInfo info;
        info.name = "servo " + std::to_string(table.size());
        info.unit = "raw";
        // Maximum speed first, then maximum acceleration; a 0 means that the servo has no such
        // limit.
        info.limits = {pair[0].get<double>(), pair[1].get<double>()};
        table.push_back(info);
    }
    return table;
}

// A null means that no time is asked for, and moveTime then chooses the least one the limits
// allow.
std::optional<unsigned> inMsOf(const json& c) {
    return c["in_ms"].is_null() ? std::nullopt
                                : std::optional<unsigned>(c["in_ms"].get<unsigned>());
}

// The frames of profile_vectors.json, which an independent generator made in exact fractions.
TEST(MotionPlanner, ProfileVectorsGiveTheirFramesAndTimes) {
    const json vectors = loadProfileVectors();
    ASSERT_GE(vectors["moves"].size(), 8u);
    for (const json& c : vectors["moves"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const kinovex::motion::ServoTable table = tableOf(c["limits"]);
        const Easing curve = *kinovex::motion::easingFromName(c["easing"].get<std::string>());
        unsigned ms = 0;
        std::string error;
        ASSERT_TRUE(kinovex::motion::moveTime(bytes(c["start"]), bytes(c["target"]), curve,
                                              inMsOf(c), &table, ms, error))
            << error;
        EXPECT_EQ(ms, c["duration_ms"].get<unsigned>());
        EXPECT_EQ(kinovex::motion::periodFromRate(c["rate"].get<double>()),
                  c["period_ns"].get<Nanos>());
        std::vector<kinovex::motion::ServoLimits> limits;
        for (const auto& info : table) {
            limits.push_back(info.limits);
        }
        // A profile curve is built with the limits, in servo order, while the other easings take
        // only the time. Both use the time that moveTime gave, so the frames test that result as
        // well.
        const Move move = kinovex::motion::isProfile(curve)
                              ? Move(bytes(c["start"]), bytes(c["target"]), ms, curve,
                                     c["period_ns"].get<Nanos>(), limits)
                              : Move(bytes(c["start"]), bytes(c["target"]), ms, curve,
                                     c["period_ns"].get<Nanos>());
        ASSERT_EQ(move.frameCount(), c["frames"].size());
        for (unsigned k = 1; k <= move.frameCount(); ++k) {
            // The list holds every frame in order, and frame k is at index k - 1.
            const json& f = c["frames"][k - 1];
            EXPECT_EQ(move.dueAt(k), f["at_ns"].get<Nanos>()) << "frame " << k;
            EXPECT_EQ(move.frame(k), bytes(f["angles"])) << "frame " << k;
        }
    }
    for (const json& c : vectors["refusals"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const kinovex::motion::ServoTable table = tableOf(c["limits"]);
        unsigned ms = 0;
        std::string error;
        // Set to None first, so that a refusal which leaves the fault unset fails the comparisons
        // below.
        kinovex::motion::TimeFault fault = kinovex::motion::TimeFault::None;
        EXPECT_FALSE(kinovex::motion::moveTime(
            bytes(c["start"]), bytes(c["target"]),
            *kinovex::motion::easingFromName(c["easing"].get<std::string>()), inMsOf(c), &table, ms,
            error, &fault));
        const std::string servo = "servo " + std::to_string(c["servo"].get<unsigned>());
        if (c["fault"] == "short") {
            EXPECT_EQ(fault, kinovex::motion::TimeFault::TooShort);
            // The text goes on to " moves " so that the whole servo name has to match: "servo 1"
            // is not found in a message about "servo 12".
            EXPECT_NE(error.find("needs at least " + std::to_string(c["needs_ms"].get<unsigned>()) +
                                 " ms: " + servo + " moves "),
                      std::string::npos)
                << error;
        } else {
            EXPECT_EQ(fault, kinovex::motion::TimeFault::CannotKeep);
            // rfind from position 0 can match only at the start of the text, so this asks whether
            // the message begins with these words.
            EXPECT_EQ(error.rfind(c["easing"].get<std::string>() + " cannot keep " + servo, 0), 0u)
                << error;
        }
    }
}

// What a move with limits puts on the wire: from frame to frame a servo moves at most its
// max_speed times the period, and changes that by at most max_accel times the period squared
// (within the rounding of whole raw steps: one for a first difference, two for a second); all
// servos arrive in the last frame, in the least whole milliseconds the limits allow.
TEST(MotionPlanner, FramesKeepTheLimits) {
    struct Case {
        Easing curve;
        std::vector<std::uint8_t> start, target;
        std::vector<kinovex::motion::ServoLimits> limits;
        Nanos period;
    };
    // The slowest servo sets the time. In the first case servo 0 needs 254/80 + 80/160 = 3.675 s,
    // servo 2 needs 1/1 + 1/1 = 2 s, and servo 1 never reaches its 200 per second: it speeds up
    // for half the way and slows down for the rest, 2 * sqrt(254/50) = 4.508 s. The linear case
    // has no acceleration limits, because linear is refused with one.
    const Case cases[] = {
        {Easing::Trapezoid,
         {0, 254, 100},
         {254, 0, 101},
         {{80, 160}, {200, 50}, {1, 1}},
         20'000'000},
        {Easing::SCurve, {0, 254, 100}, {254, 0, 101}, {{80, 160}, {200, 50}, {1, 1}}, 20'000'000},
        {Easing::Trapezoid, {10, 200}, {240, 20}, {{300, 1000}, {0, 700}}, 46'000'000},
        {Easing::SCurve, {127}, {130}, {{5, 2}}, 10'000'000},
        {Easing::EaseInOut, {0, 127}, {254, 0}, {{150, 400}, {150, 400}}, 20'000'000},
        {Easing::Linear, {0, 127}, {254, 0}, {{150, 0}, {100, 0}}, 20'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kinovex::motion::easingName(c.curve));
        kinovex::motion::ServoTable table;
        for (const auto& limit : c.limits) {
            table.push_back({"s", "raw", 1, limit});
        }
        unsigned ms = 0;
        std::string error;
        ASSERT_TRUE(
            kinovex::motion::moveTime(c.start, c.target, c.curve, std::nullopt, &table, ms, error))
            << error;
        // The least time: a millisecond less is refused.
        ASSERT_FALSE(
            kinovex::motion::moveTime(c.start, c.target, c.curve, ms - 1, &table, ms, error));
        const Move move = kinovex::motion::isProfile(c.curve)
                              ? Move(c.start, c.target, ms, c.curve, c.period, c.limits)
                              : Move(c.start, c.target, ms, c.curve, c.period);
        const double p = static_cast<double>(c.period) / 1e9;
        // The path begins with the start angles, so the step into the first frame is held to the
        // limits too.
        std::vector<std::vector<int>> path{{c.start.begin(), c.start.end()}};
        for (unsigned k = 1; k <= move.frameCount(); ++k) {
            const std::vector<std::uint8_t> f = move.frame(k);
            path.emplace_back(f.begin(), f.end());
        }
        EXPECT_EQ(move.frame(move.frameCount()), c.target);
        for (std::size_t i = 0; i < c.start.size(); ++i) {
            // The servo is at rest before the move, so the whole first step counts as a change of
            // speed.
            int before = 0;
            for (std::size_t k = 1; k < path.size(); ++k) {
                const int step = path[k][i] - path[k - 1][i];
                if (c.limits[i].maxSpeed > 0) {
                    // At 80 raw per second and 20 ms a step may be 80 * 0.02 + 1 = 2.6, so 2 raw
                    // at most.
                    EXPECT_LE(std::abs(step), c.limits[i].maxSpeed * p + 1) << i << " frame " << k;
                }
                if (c.limits[i].maxAccel > 0) {
                    EXPECT_LE(std::abs(step - before), c.limits[i].maxAccel * p * p + 2)
                        << i << " frame " << k;
                }
                before = step;
            }
        }
    }
}

// The refusal names the servo that needs longest and what it needs, in its own unit.
TEST(MotionPlanner, ATooShortTimeNamesTheServoAndItsNeed) {
    // The third value is degrees per raw step, while the limits are in raw steps: 254 per second
    // is 180 deg/s for base. Its 127 raw take 500 ms, so 640 ms is enough for base and only elbow
    // is too slow.
    kinovex::motion::ServoTable table(2);
    table[0] = {"base", "deg", 180.0 / 254, {254, 0}};
    table[1] = {"elbow", "deg", 180.0 / 254, {120 * 254 / 180.0, 0}};
    unsigned ms = 0;
    std::string error;
    kinovex::motion::TimeFault fault = kinovex::motion::TimeFault::None;
    // elbow: 127 raw (90 deg) at 120 deg/s: 750 ms.
    EXPECT_FALSE(kinovex::motion::moveTime({0, 0}, {127, 127}, Easing::Trapezoid, 640u, &table, ms,
                                           error, &fault));
    EXPECT_EQ(fault, kinovex::motion::TimeFault::TooShort);
    EXPECT_EQ(error, "640 ms is too short, needs at least 750 ms: elbow moves 90 deg at 120 deg/s");
    // With an acceleration limit the ramps add 120/400 = 0.3 s to the 0.75 s, which makes the 1050
    // ms expected below.
    table[1].limits.maxAccel = 400 * 254 / 180.0;
    // 640 ms is also too short here, but the message has to be about the curve, since more time
    // would not make linear acceptable.
    EXPECT_FALSE(kinovex::motion::moveTime({0, 0}, {127, 127}, Easing::Linear, 640u, &table, ms,
                                           error, &fault));
    EXPECT_EQ(error, "linear cannot keep elbow within its max_accel of 400 deg/s^2: use "
                     "ease-in-out, trapezoid or s-curve");
    EXPECT_FALSE(kinovex::motion::moveTime({0, 0}, {127, 127}, Easing::Trapezoid, 1049u, &table, ms,
                                           error, &fault));
    EXPECT_EQ(error, "1049 ms is too short, needs at least 1050 ms: elbow moves 90 deg at 120 "
                     "deg/s and 400 deg/s^2");
    // Without a time given the move takes what it needs; with a longer one, that.
    ASSERT_TRUE(kinovex::motion::moveTime({0, 0}, {127, 127}, Easing::Trapezoid, std::nullopt,
                                          &table, ms, error));
    EXPECT_EQ(ms, 1050u);
    ASSERT_TRUE(
        kinovex::motion::moveTime({0, 0}, {127, 127}, Easing::Trapezoid, 5000u, &table, ms, error));
    EXPECT_EQ(ms, 5000u);
    // A servo whose limits would need longer than any move may take.
    table[0].limits = {1e-3, 0};
    // One raw step at 0.001 per second takes 1000 s, over the 600 s limit, even though no time was
    // asked for. The message rounds: 180/254 deg is shown as 0.71, and the speed of about 0.0007
    // deg/s as 0.
    EXPECT_FALSE(kinovex::motion::moveTime({0, 0}, {1, 0}, Easing::Trapezoid, std::nullopt, &table,
                                           ms, error, &fault));
    EXPECT_EQ(fault, kinovex::motion::TimeFault::TooLong);
    EXPECT_EQ(error, "needs at least 1000000 ms: base moves 0.71 deg at 0 deg/s, longer than a "
                     "move may take (600000 ms)");
}

TEST(MotionPlanner, EasingNames) {
    for (const char* name :
         {"linear", "ease-in", "ease-out", "ease-in-out", "trapezoid", "s-curve"}) {
        const auto easing = kinovex::motion::easingFromName(name);
        ASSERT_TRUE(easing.has_value()) << name;
        // The name has to survive the way there and back; EXPECT_STREQ compares the characters,
        // not the pointers.
        EXPECT_STREQ(kinovex::motion::easingName(*easing), name);
    }
    // Names are matched with their case, and an unknown or empty one gives no value instead of a
    // default curve.
    EXPECT_FALSE(kinovex::motion::easingFromName("Linear").has_value());
    EXPECT_FALSE(kinovex::motion::easingFromName("").has_value());
}

} // namespace
