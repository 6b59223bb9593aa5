// Round trips through the simulator's firmware model, hosted on a thread of the test.
#include "KinovexLib.h"
#include "exported.h"
#include "firmware.h"
#include "options.h"
#include "threaded_serial.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using kinovex::sim::Firmware;
using kinovex::sim::SimOptions;
using kinovex::sim::ThreadedSerialController;

class UartSim : public ::testing::Test {
  protected:
    // Called by each test with its own options, since the simulator takes them at construction.
    // fw_ is borrowed from sim_ and is valid as long as sim_ lives.
    void start(const SimOptions& options) {
        sim_ = std::make_unique<ThreadedSerialController>(0, options);
        fw_ = &sim_->firmware();
        setComport(0);
    }
    std::unique_ptr<ThreadedSerialController> sim_;
    Firmware* fw_ = nullptr;
};

TEST_F(UartSim, OneServoRoundTripKeepsTheCallersSpeedScale) {
    start(SimOptions{});
    ASSERT_EQ(setServo_uart(2, 120, 10), SERVO_OK);
    EXPECT_EQ(fw_->getServo(2)->first, 120);
    EXPECT_EQ(fw_->getServo(2)->second, 244); // stored as it travelled
    std::uint8_t angle = 0, speed = 0;
    ASSERT_EQ(getServo_uart(2, &angle, &speed), SERVO_OK);
    EXPECT_EQ(angle, 120);
    // The getter undoes the inversion: 254 - 244 = 10.
    EXPECT_EQ(speed, 10);
}

TEST_F(UartSim, LimitsRoundTripAndClampLaterTargets) {
    start(SimOptions{});
    ASSERT_EQ(setConfigServo_uart(1, 20, 100), SERVO_OK);
    std::uint8_t min = 0, max = 0;
    ASSERT_EQ(getConfigServo_uart(1, &min, &max), SERVO_OK);
    EXPECT_EQ(min, 20);
    EXPECT_EQ(max, 100);
    // The target of 250 lies above the limit of 100. It is cut to 100 and still acknowledged, so
    // the caller learns of it only by reading back.
    ASSERT_EQ(setServo_uart(1, 250, 0), SERVO_OK);
    std::uint8_t angle = 0, speed = 0;
    ASSERT_EQ(getServo_uart(1, &angle, &speed), SERVO_OK);
    EXPECT_EQ(angle, 100);
    EXPECT_EQ(speed, 0);
}

TEST_F(UartSim, AllServosRoundTripAtTheRealLineRate) {
    SimOptions options;
    options.servos = 31;
    options.pace = true; // 250 bytes out and 249 back take about 260 ms each at 9600 baud
    start(options);
    std::vector<std::uint8_t> angles, speeds;
    for (int i = 0; i < 31; ++i) {
        // Angles 200 to 230 and inverted speeds 254 to 224 all have three digits, the longest
        // lines: 62 fields of 4 characters and a newline, with one command letter more on the way
        // out.
        angles.push_back(std::uint8_t(200 + i));
        speeds.push_back(std::uint8_t(i));
    }
    ASSERT_EQ(setServos_uart(angles.data(), speeds.data(), 31), SERVO_OK);
    EXPECT_EQ(fw_->getServo(30)->second, 254 - 30);
    std::vector<std::uint8_t> gotAngles(31), gotSpeeds(31);
    ASSERT_EQ(getServos_uart(gotAngles.data(), gotSpeeds.data(), 31), SERVO_OK);
    EXPECT_EQ(gotAngles, angles);
    EXPECT_EQ(gotSpeeds, speeds);
}

TEST_F(UartSim, AtRestFlagFollowsTheSimulatedMotion) {
    SimOptions options;
    options.motion = true;
    start(options);
    std::uint8_t flag = 0xAA;
    ASSERT_EQ(isNotInMotion_uart(&flag), SERVO_OK);
    EXPECT_EQ(flag, 1);
    // The slowest speed moves 2 degrees a second: far from done after one exchange.
    ASSERT_EQ(setServo_uart(0, 0, 0), SERVO_OK);
    ASSERT_EQ(isNotInMotion_uart(&flag), SERVO_OK);
    EXPECT_EQ(flag, 0);
}

TEST_F(UartSim, WrongAcknowledgementFailsSettersOnly) {
    SimOptions options;
    options.wrongAck = true;
    start(options);
    EXPECT_EQ(setServo_uart(0, 1, 2), SERVO_ERR_WRITE);
    // SERVO_ERR_WRITE therefore does not mean that the servo kept its old setting.
    EXPECT_EQ(fw_->getServo(0)->first, 1); // the firmware did carry it out
    std::uint8_t angle = 0, speed = 0;
    EXPECT_EQ(getServo_uart(0, &angle, &speed), SERVO_OK);
    EXPECT_EQ(angle, 1);
}

TEST_F(UartSim, GarbageFailsSettersAndDecodesAsItComesForGetters) {
    SimOptions options;
    options.garbage = true;
    start(options);
    EXPECT_EQ(setConfigServo_uart(0, 1, 2), SERVO_ERR_WRITE);
    std::uint8_t flag = 0xAA;
    EXPECT_EQ(isNotInMotion_uart(&flag), SERVO_OK);
    // The reply was neither 0 nor 1, so the flag keeps its old value although the code is
    // SERVO_OK; a caller has to preset it to notice.
    EXPECT_EQ(flag, 0xAA);
}

// The public operations from several threads at once: each call runs whole before the next, so
// every one succeeds and each thread reads back what it set.
TEST_F(UartSim, CallsFromSeveralThreadsRunOneAtATime) {
    start(SimOptions{});
    // Selects the serial line for the public setServo and getServo, which take no port of their
    // own; the tests above call the _uart functions directly.
    setUART(0);
    constexpr int kThreads = 4, kRounds = 25;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            const auto servo = static_cast<std::uint8_t>(t);
            for (int i = 0; i < kRounds; ++i) {
                // Stays within a byte: the last value is 10 * 3 + 24 = 54. Each thread has a servo
                // of its own, so no other thread can rightly change the angle between the set and
                // the get.
                const auto angle = static_cast<std::uint8_t>(10 * t + i);
                std::uint8_t gotAngle = 0, gotSpeed = 0;
                if (setServo(servo, angle, 7) != SERVO_OK ||
                    getServo(servo, &gotAngle, &gotSpeed) != SERVO_OK || gotAngle != angle ||
                    gotSpeed != 7) {
                    // Each thread writes to its own element, so the vector needs no lock, and the
                    // counts are checked after the joins.
                    ++failures[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
    }
    std::uint8_t angle = 0, speed = 0;
    EXPECT_EQ(getServo(0, &angle, &speed), SERVO_OK);
    // Leaves the public operations on USB, so the choice of the serial port does not outlast this
    // test.
    setUSB();
}

} // namespace
