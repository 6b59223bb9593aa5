/*
 * Counts takes under the same recursive mutex that serves as the library lock, which guards the
 * counters.
 */
#include "counting_lock.h"

#include "library_lock.h"

#include <mutex>

namespace {

std::recursive_mutex mutex;
int takeCount = 0;
int depth = 0;
int deepestDepth = 0;

} // namespace

namespace kinovex {

void lockLibrary() KINOVEX_NO_THREAD_SAFETY_ANALYSIS {
    mutex.lock();
    ++takeCount;
    // Lock, lock, unlock, lock ends with depth 2, deepest 2, takes 3.
    if (++depth > deepestDepth) {
        deepestDepth = depth;
    }
}

void unlockLibrary() KINOVEX_NO_THREAD_SAFETY_ANALYSIS {
    // Comes before the unlock, while the mutex still guards depth.
    --depth;
    mutex.unlock();
}

} // namespace kinovex

namespace countinglock {

void reset() {
    const std::lock_guard<std::recursive_mutex> hold(mutex);
    takeCount = 0;
    // Not 0: the calling thread may still hold takes.
    deepestDepth = depth;
}

int takes() {
    const std::lock_guard<std::recursive_mutex> hold(mutex);
    return takeCount;
}

int deepest() {
    const std::lock_guard<std::recursive_mutex> hold(mutex);
    return deepestDepth;
}

} // namespace countinglock
