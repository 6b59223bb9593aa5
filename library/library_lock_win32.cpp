// The library lock on Windows, which has no fork().
#include "library_lock.h"

#include <mutex>

namespace kinovex {

namespace {

std::recursive_mutex& mutex() {
    // Built on first use, so that a call from another library's static initialiser finds it.
    static std::recursive_mutex m;
    return m;
}

} // namespace

void lockLibrary() {
    mutex().lock();
}

void unlockLibrary() {
    mutex().unlock();
}

} // namespace kinovex
