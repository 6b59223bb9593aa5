#ifndef KINOVEX_SIM_LOG_TIME_H
#define KINOVEX_SIM_LOG_TIME_H

#include <chrono>

namespace kinovex::sim {

// The time --log-times writes: steady_clock, which is CLOCK_MONOTONIC on Linux, so that a test
// can set the log beside its own readings of the same clock.
inline double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace kinovex::sim

#endif
