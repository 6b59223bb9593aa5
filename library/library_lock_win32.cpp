// The library lock on Windows, which has no fork().
#include "library_lock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kinovex {

namespace {

struct Lock {
    std::mutex mutex;
    // Who holds it, so that a second take by the same thread ends the program instead of
    // hanging (std::mutex leaves that undefined).
    std::atomic<std::thread::id> owner{};
};

Lock& lock() {
    // Built on first use, so that a call from another library's static initialiser finds it.
    static Lock l;
    return l;
}

} // namespace

// The analysis cannot see the system's lock calls take and give back libraryLock.
void lockLibrary() KINOVEX_NO_THREAD_SAFETY_ANALYSIS {
    Lock& l = lock();
    if (l.owner.load() == std::this_thread::get_id()) {
        std::fputs("kinovex: the library lock was taken again by the thread holding it\n", stderr);
        std::abort();
    }
    l.mutex.lock();
    l.owner.store(std::this_thread::get_id());
}

void unlockLibrary() KINOVEX_NO_THREAD_SAFETY_ANALYSIS {
    Lock& l = lock();
    l.owner.store(std::thread::id());
    l.mutex.unlock();
}

} // namespace kinovex
