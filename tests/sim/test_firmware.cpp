/*
 * Exercises the simulated controller's state directly, with no transport in between: a test sets
 * targets or limits and reads them back through getters whose result is empty for a servo that
 * does not exist. Where motion is on, the test moves time forward itself with advance(), so
 * results do not depend on a real clock. Each test builds its own Firmware, so nothing carries
 * over from one to the next.
 */
#include "firmware.h"

#include <gtest/gtest.h>

#include <vector>

namespace kinovex::sim {
namespace {

TEST(Firmware, StoresTargetsAndRawSpeedsAndReadsThemBack) {
    Firmware fw(5);
    ASSERT_TRUE(fw.setServo(4, 200, 3));
    ASSERT_TRUE(fw.getServo(4));
    EXPECT_EQ(fw.getServo(4)->first, 200);
    EXPECT_EQ(fw.getServo(4)->second, 3);
    // Other servos keep their defaults.
    EXPECT_EQ(fw.getServo(0)->first, Firmware::kDefaultAngle);
}

TEST(Firmware, ClampsTargetsToTheLimits) {
    Firmware fw(2);
    ASSERT_TRUE(fw.setConfig(1, 20, 100));
    struct Case {
        std::uint8_t asked, stored;
    };
    for (const Case c : {Case{0, 20}, Case{20, 20}, Case{50, 50}, Case{100, 100}, Case{254, 100}}) {
        ASSERT_TRUE(fw.setServo(1, c.asked, 0));
        EXPECT_EQ(fw.getServo(1)->first, c.stored) << int(c.asked);
    }
    // Narrowing the limits pulls the stored target inside them.
    ASSERT_TRUE(fw.setConfig(1, 30, 40));
    // The loop's last case left 100 stored, so it is the new maximum 40 that applies here, not the
    // minimum 30.
    EXPECT_EQ(fw.getServo(1)->first, 40);
    EXPECT_EQ(fw.getConfig(1)->first, 30);
    EXPECT_EQ(fw.getConfig(1)->second, 40);
}

TEST(Firmware, RefusesWhatItCannotCarryOutAndChangesNothing) {
    Firmware fw(3);
    const std::uint8_t angles[4] = {1, 2, 3, 4}, speeds[4] = {5, 6, 7, 8};
    EXPECT_FALSE(fw.setServo(3, 10, 10));
    EXPECT_FALSE(fw.setServo(255, 10, 10));
    EXPECT_FALSE(fw.getServo(3));
    EXPECT_FALSE(fw.setConfig(3, 0, 10));
    EXPECT_FALSE(fw.getConfig(200));
    EXPECT_FALSE(fw.setConfig(0, 11, 10)); // minimum above maximum
    EXPECT_FALSE(fw.setAll(angles, speeds, 4));
    EXPECT_FALSE(fw.position(3));
    std::vector<std::uint8_t> a, s;
    fw.getAll(a, s);
    // The refused setAll named 4 servos where 3 exist. Had it stored values before noticing, this
    // would read 1, 2, 3.
    EXPECT_EQ(a, std::vector<std::uint8_t>(3, Firmware::kDefaultAngle));
    EXPECT_EQ(fw.getConfig(0)->first, 0);
    EXPECT_EQ(fw.getConfig(0)->second, 254);
}

TEST(Firmware, SetAllCoversTheFirstServosOnly) {
    Firmware fw(4);
    const std::uint8_t angles[2] = {10, 20}, speeds[2] = {254, 0};
    ASSERT_TRUE(fw.setAll(angles, speeds, 2));
    // A count of 0 is accepted and leaves the two servos just written as they are.
    ASSERT_TRUE(fw.setAll(angles, speeds, 0));
    std::vector<std::uint8_t> a, s;
    fw.getAll(a, s);
    EXPECT_EQ(
        a, (std::vector<std::uint8_t>{10, 20, Firmware::kDefaultAngle, Firmware::kDefaultAngle}));
    EXPECT_EQ(s, (std::vector<std::uint8_t>{254, 0, Firmware::kDefaultRawSpeed,
                                            Firmware::kDefaultRawSpeed}));
}

TEST(Firmware, WithoutMotionServosArriveAtOnce) {
    Firmware fw(2, false);
    ASSERT_TRUE(fw.setServo(0, 10, 254));
    EXPECT_TRUE(fw.atRest());
    EXPECT_EQ(*fw.position(0), 10.0);
}

TEST(Firmware, MotionApproachesTheTargetAtTheRateOfTheRawSpeed) {
    Firmware fw(2, true);
    // Raw speed 205: 2 * (255 - 205) = 100 degrees a second.
    ASSERT_TRUE(fw.setServo(0, 27, 205)); // 100 degrees below the default 127
    EXPECT_FALSE(fw.atRest());
    fw.advance(500);
    EXPECT_DOUBLE_EQ(*fw.position(0), 77.0);
    EXPECT_FALSE(fw.atRest());
    // At 77 there are 50 degrees left, which take 500 ms; after 499 ms a tenth of a degree
    // remains, so the servo is still moving.
    fw.advance(499);
    EXPECT_FALSE(fw.atRest());
    fw.advance(1);
    EXPECT_DOUBLE_EQ(*fw.position(0), 27.0);
    EXPECT_TRUE(fw.atRest());
    // No overshoot, and upward motion too; the slowest raw speed still moves.
    ASSERT_TRUE(fw.setServo(1, 128, 254));
    // Raw speed 254 gives 2 * (255 - 254) = 2 degrees a second, so the one degree from 127 to 128
    // takes 500 ms. The far longer step would run past 128 if the movement were not cut off at the
    // target.
    fw.advance(100000);
    EXPECT_DOUBLE_EQ(*fw.position(1), 128.0);
    EXPECT_TRUE(fw.atRest());
}

TEST(Firmware, NoServosIsTakenAsOne) {
    EXPECT_EQ(Firmware(0).servoCount(), 1U);
}

} // namespace
} // namespace kinovex::sim
