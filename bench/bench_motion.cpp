// Timed moves through the motion player, the library and the simulator: runs a move of every
// servo RUNS times and prints, per run, the frames sent and each frame's lateness in
// microseconds, one JSON object a line, for bench/motion_bench.py.
//
//   bench_motion usb|uart SERVOS DURATION_MS RATE RUNS      (under kinovex-sim)
#include "clock.h"
#include "library_device.h"
#include "playback.h"
#include "player.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace kinovex::motion;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: bench_motion usb|uart SERVOS DURATION_MS RATE RUNS\n");
        return 1;
    }
    const bool usb = std::string(argv[1]) == "usb";
    const unsigned servos = static_cast<unsigned>(std::atoi(argv[2]));
    const unsigned durationMs = static_cast<unsigned>(std::atoi(argv[3]));
    const double rate = std::atof(argv[4]);
    const int runs = std::atoi(argv[5]);
    SteadyClock clock;
    LibraryDevice device(usb, 0);
    for (int run = 0; run < runs; ++run) {
        // Every servo sweeps across most of the range, back and forth from run to run.
        PlanStep step;
        for (unsigned servo = 0; servo < servos; ++servo) {
            const bool up = (run + servo) % 2 == 0;
            step.angles.push_back({servo, static_cast<std::uint8_t>(up ? 240 : 10)});
        }
        step.inMs = durationMs;
        Playback playback({step}, 1, periodFromRate(rate), servos, "the move");
        if (play(playback, device, clock) != PlayOutcome::Done) {
            std::fprintf(stderr, "bench_motion: %s failed: %s\n", playback.where().c_str(),
                         describeCode(playback.failure().code).c_str());
            return 2;
        }
        std::printf("{\"sent\": %u, \"planned\": %u, \"lateness_us\": [", playback.framesSent(),
                    playback.timedFramesPlanned());
        const char* separator = "";
        for (const Nanos late : playback.lateness()) {
            std::printf("%s%.1f", separator, static_cast<double>(late) / 1000.0);
            separator = ", ";
        }
        std::printf("]}\n");
    }
    return 0;
}
