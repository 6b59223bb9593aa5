#ifndef KINOVEX_OS_CLOCK_H
#define KINOVEX_OS_CLOCK_H

// The clock seam. Like the port layer it is chosen at link time: the library links the operating
// system's clock (os_clock_posix.cpp); tests over the fake port or the fake libusb link a fake
// clock (tests/support/fake_clock.h) whose sleeps return at once and move time ahead instead.
// A binary links exactly one implementation.

#include <cstdint>

namespace kinovex::os {

// Monotonic time in microseconds: deadlines must not move when the wall clock is set.
std::int64_t monotonicUs();

// Sleeps ms milliseconds, resuming for the remainder when a signal interrupts the sleep.
void sleepMs(unsigned ms);

} // namespace kinovex::os

#endif
