#ifndef KINOVEX_TESTS_FAKE_CLOCK_H
#define KINOVEX_TESTS_FAKE_CLOCK_H

// A fake of the clock seam (library/os_clock.h), linked in place of kinovex_clock_posix. Its time
// is the real monotonic clock plus everything skipped so far: os::sleepMs returns at once and
// moves the clock ahead by the time asked for, and the fake port's wait for input skips to its
// deadline. So a test over the fakes never waits, and a real port's wait beside them (a
// pseudo-terminal in the same binary) still ends on time. The clock never goes back.
//
// kinovex_fake_port and kinovex_fake_libusb bring it along; thread-safe.

#include <cstdint>
#include <vector>

namespace fakeclock {

// Forgets the recorded sleeps (time skipped so far stays skipped). fakeport::reset() and
// fakeusb::reset() call it.
void reset();

// Moves the clock ahead by us microseconds without waiting.
void advanceUs(std::int64_t us);

// Every os::sleepMs request since reset(), in milliseconds, in order.
std::vector<unsigned> sleeps();

} // namespace fakeclock

#endif
