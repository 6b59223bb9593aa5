// The player's time and its waits, behind a seam so that tests run moves on a fake clock.
#ifndef KINOVEX_MOTION_CLOCK_H
#define KINOVEX_MOTION_CLOCK_H

#include "planner.h"

#include <csignal>

namespace kinovex::motion {

class Clock {
  public:
    virtual ~Clock() = default;
    // Monotonic nanoseconds.
    virtual Nanos now() = 0;
    // Waits until now() >= deadline; false, perhaps early, when a stop was requested.
    virtual bool waitUntil(Nanos deadline) = 0;
    virtual bool stopRequested() = 0;
    // What asked to stop, for messages ("SIGINT"); asked only after a stop.
    virtual const char* stopName() const { return "a stop"; }
};

// std::chrono::steady_clock, and waits that SIGINT and SIGTERM (Ctrl-C and Ctrl-Break on
// Windows) end: the first such signal is kept, and the program is not ended by it. Platform
// code: stop_signal_posix.cpp, stop_signal_win32.cpp.
class SteadyClock : public Clock {
  public:
    // Installs the handlers; one SteadyClock per process.
    SteadyClock();
    Nanos now() override;
    bool waitUntil(Nanos deadline) override;
    bool stopRequested() override;
    // The signal that asked to stop (SIGINT, SIGTERM), 0 when none did.
    int stopSignal() const;
    const char* stopName() const override { return stopSignal() == SIGTERM ? "SIGTERM" : "SIGINT"; }
};

} // namespace kinovex::motion

#endif
