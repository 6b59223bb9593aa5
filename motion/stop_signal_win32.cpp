// SteadyClock on Windows: Ctrl-C and Ctrl-Break arrive on a thread of their own through the
// console's control handler, which sets an event that every wait includes.
#include "clock.h"

#include <windows.h>

#include <timeapi.h>

#include <atomic>
#include <chrono>
#include <csignal>

namespace kinovex::motion {

namespace {

std::atomic<int> gStopSignal{0};
HANDLE gWake = nullptr;

BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    int none = 0;
    gStopSignal.compare_exchange_strong(none, event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    SetEvent(gWake);
    return TRUE;
}

} // namespace

SteadyClock::SteadyClock() {
    if (gWake == nullptr) {
        gWake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    SetConsoleCtrlHandler(onControl, TRUE);
    // A wait ends on the system's timer tick, 15.6 ms by default: frames 20 ms apart would each be
    // up to a tick late, and some replaced. 1 ms for this process while it runs.
    timeBeginPeriod(1);
}

Nanos SteadyClock::now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SteadyClock::waitUntil(Nanos deadline) {
    for (;;) {
        if (gStopSignal.load() != 0) {
            return false;
        }
        const Nanos left = deadline - now();
        if (left <= 0) {
            return true;
        }
        // Whole milliseconds, rounded up: a wait never ends before its deadline.
        const DWORD ms = static_cast<DWORD>((left + 999'999) / 1'000'000);
        WaitForSingleObject(gWake, ms);
    }
}

bool SteadyClock::stopRequested() {
    return gStopSignal.load() != 0;
}

int SteadyClock::stopSignal() const {
    return gStopSignal.load();
}

} // namespace kinovex::motion
