// What a 1000 ms reply wait costs on Windows: the library's timed read (PollComportMs) on a port
// whose controller stays silent, against a reference wait that polls the input queue every
// millisecond (ClearCommError + Sleep(1)). For each: the time each wait took, and the process's
// CPU time (GetProcessTimes) per wait. scripts/bench-windows runs it under Wine on COM1 and adds
// the Wine server's share.
//
//   wait_cost.exe library|polling_reference [WAITS]     (default 10; 0 only opens and closes
//                                                        the port, a baseline for the server)
// One line: "<kind> waits=N elapsed_ms_min=.. elapsed_ms_max=.. cpu_ms_per_wait=..".
#include "KinovexLib.h"
#include "exported.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double nowMs() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

double cpuMs() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](const FILETIME& t) {
        ULARGE_INTEGER v;
        v.LowPart = t.dwLowDateTime;
        v.HighPart = t.dwHighDateTime;
        return static_cast<double>(v.QuadPart) / 10000.0; // 100 ns units
    };
    return ms(kernel) + ms(user);
}

// The reference: look at the input queue, sleep a millisecond, until the limit.
bool pollingWait(HANDLE port, double limitMs) {
    const double start = nowMs();
    for (;;) {
        COMSTAT status{};
        DWORD errors = 0;
        if (!ClearCommError(port, &errors, &status)) {
            return false;
        }
        if (status.cbInQue > 0 || nowMs() - start > limitMs) {
            return true;
        }
        Sleep(1);
    }
}

template <typename Wait> void measure(const char* kind, int waits, Wait wait) {
    std::vector<double> elapsed;
    const double cpu0 = cpuMs();
    for (int i = 0; i < waits; ++i) {
        const double t0 = nowMs();
        wait();
        elapsed.push_back(nowMs() - t0);
    }
    const double cpu = cpuMs() - cpu0;
    std::printf("%s waits=%d elapsed_ms_min=%.2f elapsed_ms_max=%.2f cpu_ms_per_wait=%.2f\n", kind,
                waits, *std::min_element(elapsed.begin(), elapsed.end()),
                *std::max_element(elapsed.begin(), elapsed.end()), cpu / waits);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "library";
    const int waits = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10;
    if ((kind != "library" && kind != "polling_reference") || OpenComport(0, 9600) != 0) {
        return 1;
    }
    unsigned char reply[2];
    if (waits == 0) {
        std::printf("%s waits=0\n", kind.c_str());
    } else if (kind == "library") {
        measure("library", waits, [&] { PollComportMs(0, reply, sizeof reply, 1000); });
    } else {
        measure("polling_reference", waits,
                [&] { pollingWait(static_cast<HANDLE>(Cport[0]), 1000.0); });
    }
    CloseComport(0);
    return 0;
}
