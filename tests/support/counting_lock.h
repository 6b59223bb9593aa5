#ifndef KINOVEX_TESTS_COUNTING_LOCK_H
#define KINOVEX_TESTS_COUNTING_LOCK_H

// The library lock as a counting stand-in (counting_lock.cpp): compiled into a test binary, it
// takes the place of the platform's lock at link time and counts every take.

namespace countinglock {

void reset();
// Takes since reset(), and the most takes held at once by one thread.
int takes();
int deepest();

} // namespace countinglock

#endif
