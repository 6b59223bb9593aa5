/*
 * Implements the clock seam with POSIX clock_gettime and nanosleep.
 */
#include "os_clock.h"

#include <cerrno>
#include <ctime>

namespace kinovex::os {

std::int64_t monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void sleepMs(unsigned ms) {
    // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

} // namespace kinovex::os
