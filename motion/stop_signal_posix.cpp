// SteadyClock on POSIX: a stop signal's handler writes to a pipe that every wait polls, so a
// signal that comes just before a wait still ends it.
#include "clock.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kinovex::motion {

namespace {

volatile std::sig_atomic_t gStopSignal = 0;
int gWake[2] = {-1, -1};

extern "C" void onStopSignal(int signal) {
    if (gStopSignal == 0) {
        gStopSignal = signal;
    }
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gWake[1], &byte, 1);
    errno = saved;
}

} // namespace

SteadyClock::SteadyClock() {
    if (gWake[0] < 0 && ::pipe(gWake) == 0) {
        for (const int fd : gWake) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    // SA_RESTART: the library's own calls go on after the handler; the waits here see the pipe.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

Nanos SteadyClock::now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SteadyClock::waitUntil(Nanos deadline) {
    for (;;) {
        if (gStopSignal != 0) {
            return false;
        }
        const Nanos left = deadline - now();
        if (left <= 0) {
            return true;
        }
        pollfd wake{gWake[0], POLLIN, 0};
        const timespec timeout{static_cast<time_t>(left / 1'000'000'000),
                               static_cast<long>(left % 1'000'000'000)};
        ::ppoll(&wake, gWake[0] >= 0 ? 1 : 0, &timeout, nullptr);
    }
}

bool SteadyClock::stopRequested() {
    return gStopSignal != 0;
}

int SteadyClock::stopSignal() const {
    return gStopSignal;
}

} // namespace kinovex::motion
