// Soak: 2,000 USB operations in one process through the real libusb, run as the child of
// `kinovex-sim usb --fail-every N`, so that a transfer fails now and then: the operations with
// retries must still succeed, the single-attempt at-rest query may fail, and after a warm-up the
// process must not grow in descriptors or memory. The emulation's own limit of 50 open descriptors
// would also stop a run that leaks device handles.
#include "soak_measure.h"

#include "KinovexLib.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace {

using kinovex::test::Footprint;

constexpr int kOperations = 2000;
constexpr int kWarmUp = 200;

TEST(UsbSoak, TwoThousandOperationsWithFailingTransfersGrowNothing) {
    if (std::getenv("UMOCKDEV_DIR") == nullptr) {
        GTEST_SKIP() << "runs as the child of kinovex-sim usb";
    }
    setUSB();
    std::array<std::uint8_t, 5> angle, speed;
    angle.fill(127);
    speed.fill(127);

    Footprint start;
    int atRestFailures = 0;
    for (int i = 0; i < kOperations; ++i) {
        if (i == kWarmUp) {
            start = Footprint::now();
        }
        const int op = i % 5;
        const std::uint8_t s = static_cast<std::uint8_t>((i / 5) % 5);
        const auto a = static_cast<std::uint8_t>((i * 7) % 255);
        const auto v = static_cast<std::uint8_t>((i * 13) % 255);
        std::uint8_t x = 0xA5, y = 0xA5, as[5], vs[5];
        switch (op) {
        case 0:
            ASSERT_EQ(setServo(s, a, v), SERVO_OK) << "operation " << i;
            angle[s] = a;
            speed[s] = v;
            break;
        case 1:
            ASSERT_EQ(getServo(s, &x, &y), SERVO_OK) << "operation " << i;
            ASSERT_EQ(x, angle[s]) << "operation " << i;
            ASSERT_EQ(y, speed[s]) << "operation " << i;
            break;
        case 2:
            for (int k = 0; k < 5; ++k) {
                as[k] = static_cast<std::uint8_t>((a + 31 * k) % 255);
                vs[k] = static_cast<std::uint8_t>((v + 17 * k) % 255);
            }
            ASSERT_EQ(setServos(as, vs, 5), SERVO_OK) << "operation " << i;
            for (int k = 0; k < 5; ++k) {
                angle[k] = as[k];
                speed[k] = vs[k];
            }
            break;
        case 3:
            ASSERT_EQ(getServos(as, vs, 5), SERVO_OK) << "operation " << i;
            for (int k = 0; k < 5; ++k) {
                ASSERT_EQ(as[k], angle[k]) << "operation " << i << " servo " << k;
                ASSERT_EQ(vs[k], speed[k]) << "operation " << i << " servo " << k;
            }
            break;
        default: {
            std::uint8_t rc = isNotInMotion(&x);
            if (rc == SERVO_OK) {
                ASSERT_EQ(x, 1) << "operation " << i;
            } else {
                ASSERT_EQ(rc, SERVO_ERR_READ) << "operation " << i;
                ASSERT_EQ(x, 0) << "operation " << i;
                ++atRestFailures;
            }
            break;
        }
        }
    }
    const Footprint end = Footprint::now();
    // Every Nth transfer fails, so some at-rest queries, which are not retried, must have failed.
    EXPECT_GT(atRestFailures, 0);
    kinovex::test::expectNoGrowth(start, end);
}

} // namespace
