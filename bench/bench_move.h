// The move that bench_motion plays through the player and bench_usb_raw sends by hand, so that
// both put the same frames on the wire: every servo sweeps across most of its range, back and
// forth from run to run.
#ifndef KINOVEX_BENCH_MOVE_H
#define KINOVEX_BENCH_MOVE_H

#include "playback.h"

namespace kinovex::bench {

inline motion::PlanStep sweepStep(int run, unsigned servos, unsigned durationMs) {
    motion::PlanStep step;
    for (unsigned servo = 0; servo < servos; ++servo) {
        const bool up = (static_cast<unsigned>(run) + servo) % 2 == 0;
        step.angles.push_back({servo, static_cast<std::uint8_t>(up ? 240 : 10)});
    }
    step.inMs = durationMs;
    return step;
}

} // namespace kinovex::bench

#endif
