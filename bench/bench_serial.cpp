// Serial figures: host overhead of one exchange against an unpaced controller, the CPU spent while
// a reply takes 200 ms (the driver against a busy-polling reference), and one exchange paced at
// 9600 baud against the wire limit.
#include "busy_poll_reference.h"
#include "threaded_serial.h"

#include "exported.h"

#include "KinovexLib.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using kinovex::sim::SimOptions;
using kinovex::sim::ThreadedSerialController;

SimOptions controller(unsigned delayMs = 0, bool pace = false) {
    SimOptions o;
    o.servos = 5;
    o.delayMs = delayMs;
    o.pace = pace;
    return o;
}

void BM_SetServoUart(benchmark::State& state) {
    ThreadedSerialController sim(0, controller());
    setComport(0);
    for (auto _ : state) {
        if (setServo_uart(2, 120, 10) != SERVO_OK) {
            state.SkipWithError("exchange failed");
        }
    }
}
BENCHMARK(BM_SetServoUart)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GetServosUart(benchmark::State& state) {
    ThreadedSerialController sim(0, controller());
    setComport(0);
    std::uint8_t angles[5], speeds[5];
    for (auto _ : state) {
        if (getServos_uart(angles, speeds, 5) != SERVO_OK) {
            state.SkipWithError("exchange failed");
        }
    }
}
BENCHMARK(BM_GetServosUart)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The driver's wait: the acknowledgement comes 200 ms after the request. cpu_time / real_time is
// the share of the wall time the calling thread spent on the CPU.
void BM_Wait200msDriver(benchmark::State& state) {
    ThreadedSerialController sim(0, controller(200));
    setComport(0);
    for (auto _ : state) {
        if (setServo_uart(2, 120, 10) != SERVO_OK) {
            state.SkipWithError("exchange failed");
        }
    }
}
BENCHMARK(BM_Wait200msDriver)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The controller's line opened directly, raw and non-blocking, for the reference clients.
int openRaw(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (fd >= 0 && tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

const char request[] = "q2;120;244;\n";

// The same wait, spinning on non-blocking reads.
void BM_Wait200msBusyPoll(benchmark::State& state) {
    ThreadedSerialController sim(0, controller(200));
    int fd = openRaw(sim.path());
    if (fd < 0) {
        state.SkipWithError("cannot open the pty");
        return;
    }
    unsigned char ack[2];
    for (auto _ : state) {
        if (::write(fd, request, std::strlen(request)) !=
                static_cast<ssize_t>(std::strlen(request)) ||
            kinovex::bench::busyPollReply(fd, ack, 2, 1000) != 0) {
            state.SkipWithError("exchange failed");
        }
    }
    ::close(fd);
}
BENCHMARK(BM_Wait200msBusyPoll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// 12 request bytes and 2 acknowledgement bytes at 10 bits a byte over 9600 bit/s.
constexpr double kWireMs = (12 + 2) * 10 * 1000.0 / 9600;

void BM_PacedSetServo(benchmark::State& state) {
    ThreadedSerialController sim(0, controller(0, true));
    setComport(0);
    for (auto _ : state) {
        if (setServo_uart(2, 120, 10) != SERVO_OK) {
            state.SkipWithError("exchange failed");
        }
    }
    state.counters["wire_ms"] = kWireMs;
}
BENCHMARK(BM_PacedSetServo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// The controller's own time on the paced line: a minimal client (port already open, one write,
// poll until the acknowledgement) sees the wire time plus whatever the controller adds.
void BM_PacedRawClient(benchmark::State& state) {
    ThreadedSerialController sim(0, controller(0, true));
    int fd = openRaw(sim.path());
    if (fd < 0) {
        state.SkipWithError("cannot open the pty");
        return;
    }
    for (auto _ : state) {
        if (::write(fd, request, std::strlen(request)) !=
            static_cast<ssize_t>(std::strlen(request))) {
            state.SkipWithError("write failed");
        }
        std::size_t got = 0;
        unsigned char ack[2];
        while (got < 2) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) {
                state.SkipWithError("no acknowledgement");
                break;
            }
            ssize_t n = ::read(fd, ack + got, 2 - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            }
        }
    }
    ::close(fd);
    state.counters["wire_ms"] = kWireMs;
}
BENCHMARK(BM_PacedRawClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

} // namespace

BENCHMARK_MAIN();
