/*
 * Keeps the skipped time in an atomic and the recorded sleeps behind a mutex; sleepMs feeds both,
 * and monotonicUs adds the skipped time to the steady clock.
 */
#include "fake_clock.h"

#include "os_clock.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

std::atomic<std::int64_t> skippedUs{0};
std::mutex sleepsLock;
std::vector<unsigned> recordedSleeps;

} // namespace

namespace fakeclock {

void reset() {
    std::lock_guard<std::mutex> hold(sleepsLock);
    recordedSleeps.clear();
}

void advanceUs(std::int64_t us) {
    // Dropping negative steps is what keeps the clock from going back.
    if (us > 0) {
        skippedUs += us;
    }
}

std::vector<unsigned> sleeps() {
    std::lock_guard<std::mutex> hold(sleepsLock);
    return recordedSleeps;
}

} // namespace fakeclock

namespace kinovex::os {

std::int64_t monotonicUs() {
    using namespace std::chrono;
    const auto real = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::int64_t>(real) + skippedUs.load();
}

void sleepMs(unsigned ms) {
    {
        std::lock_guard<std::mutex> hold(sleepsLock);
        recordedSleeps.push_back(ms);
    }
    // Widened before multiplying: 5,000,000 ms is 5,000,000,000 us, which does not fit in 32 bits.
    fakeclock::advanceUs(std::int64_t{ms} * 1000);
}

} // namespace kinovex::os
