// Soak: 20,000 serial exchanges in one process against the simulator's controller on unpaced
// pseudo-terminals, with its faulty modes mixed in (garbage, a wrong acknowledgement, late and
// silent answers). Every answer is checked against what was set, and after a warm-up neither the
// descriptors nor the memory of the process may grow.
#include "soak_measure.h"

#include "options.h"
#include "threaded_serial.h"

#include "exported.h"

#include "KinovexLib.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

namespace {

using kinovex::sim::SimOptions;
using kinovex::sim::ThreadedSerialController;
using kinovex::test::Footprint;

enum Port : std::uint8_t { kGood, kGarbage, kWrongAck, kLate, kSilent };

SimOptions mode(Port port) {
    SimOptions o;
    o.servos = 5;
    o.garbage = port == kGarbage;
    o.wrongAck = port == kWrongAck;
    o.delayMs = port == kLate ? 1100 : 0;
    o.silent = port == kSilent;
    return o;
}

constexpr int kExchanges = 20000;
constexpr int kWarmUp = 1000;

Port portFor(int i) {
    if (i == 5000 || i == 15000) {
        return kLate;
    }
    if (i == 10000 || i == 19000) {
        return kSilent;
    }
    if (i % 250 == 125) {
        return kGarbage;
    }
    if (i % 250 == 200) {
        return kWrongAck;
    }
    return kGood;
}

TEST(SerialSoak, TwentyThousandExchangesWithFaultsMixedInGrowNothing) {
    std::array<std::unique_ptr<ThreadedSerialController>, 5> controllers;
    for (int p = kGood; p <= kSilent; ++p) {
        controllers[p] = std::make_unique<ThreadedSerialController>(p, mode(static_cast<Port>(p)));
    }

    // What the good controller holds, on the caller's scale: the firmware starts every servo at
    // angle 127 and raw speed 127.
    std::array<std::uint8_t, 5> angle, speed;
    angle.fill(127);
    speed.fill(127);

    Footprint start;
    int failures = 0;
    for (int i = 0; i < kExchanges; ++i) {
        if (i == kWarmUp) {
            start = Footprint::now();
        }
        const Port port = portFor(i);
        setComport(port);
        const int op = i % 7;
        const std::uint8_t s = static_cast<std::uint8_t>((i / 7) % 5);
        const auto a = static_cast<std::uint8_t>((i * 7) % 255);
        const auto v = static_cast<std::uint8_t>((i * 13) % 255);
        std::uint8_t x = 0xA5, y = 0xA5;
        std::uint8_t as[5], vs[5];
        std::uint8_t rc = 0;
        switch (op) {
        case 0:
            rc = setServo_uart(s, a, v);
            break;
        case 1:
            rc = getServo_uart(s, &x, &y);
            break;
        case 2:
            for (int k = 0; k < 5; ++k) {
                as[k] = static_cast<std::uint8_t>((a + 31 * k) % 255);
                vs[k] = static_cast<std::uint8_t>((v + 17 * k) % 255);
            }
            rc = setServos_uart(as, vs, 5);
            break;
        case 3:
            rc = getServos_uart(as, vs, 5);
            break;
        case 4:
            rc = setConfigServo_uart(s, 0, 254);
            break;
        case 5:
            rc = getConfigServo_uart(s, &x, &y);
            break;
        default:
            rc = isNotInMotion_uart(&x);
            break;
        }
        const bool setter = op == 0 || op == 2 || op == 4;
        if (port != kGood) {
            // A setter never takes a fault for an acknowledgement; a reader decodes garbage.
            if (setter || port == kLate || port == kSilent) {
                ASSERT_EQ(rc, setter ? SERVO_ERR_WRITE : SERVO_ERR_READ) << "exchange " << i;
            } else {
                ASSERT_EQ(rc, SERVO_OK) << "exchange " << i;
            }
            ++failures;
            continue;
        }
        ASSERT_EQ(rc, SERVO_OK) << "exchange " << i;
        switch (op) {
        case 0:
            angle[s] = a;
            speed[s] = v;
            break;
        case 1:
            ASSERT_EQ(x, angle[s]) << "exchange " << i;
            ASSERT_EQ(y, speed[s]) << "exchange " << i;
            break;
        case 2:
            for (int k = 0; k < 5; ++k) {
                angle[k] = as[k];
                speed[k] = vs[k];
            }
            break;
        case 3:
            for (int k = 0; k < 5; ++k) {
                ASSERT_EQ(as[k], angle[k]) << "exchange " << i << " servo " << k;
                ASSERT_EQ(vs[k], speed[k]) << "exchange " << i << " servo " << k;
            }
            break;
        case 5:
            ASSERT_EQ(x, 0);
            ASSERT_EQ(y, 254);
            break;
        case 6:
            ASSERT_EQ(x, 1);
            break;
        default:
            break;
        }
    }
    const Footprint end = Footprint::now();
    EXPECT_GT(failures, 150);
    // A leak of one small block per exchange would show as about 600 KiB here.
    kinovex::test::expectNoGrowth(start, end);
}

} // namespace
