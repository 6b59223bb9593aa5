// The clock and the sleep on Windows. QueryPerformanceCounter is monotonic and far finer than the
// microsecond; its frequency is fixed at boot.
#include "os_clock.h"

#include <windows.h>

namespace kinovex::os {

std::int64_t monotonicUs() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const std::int64_t ticks = now.QuadPart;
    // Split to keep ticks * 1000000 from overflowing after long uptimes.
    return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

void sleepMs(unsigned ms) {
    Sleep(ms);
}

} // namespace kinovex::os
