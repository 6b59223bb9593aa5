#ifndef KINOVEX_OS_CLOCK_H
#define KINOVEX_OS_CLOCK_H

#include <cstdint>

namespace kinovex::os {

// Monotonic time in microseconds: deadlines must not move when the wall clock is set.
std::int64_t monotonicUs();

// Sleeps ms milliseconds, resuming for the remainder when a signal interrupts the sleep.
void sleepMs(unsigned ms);

} // namespace kinovex::os

#endif
