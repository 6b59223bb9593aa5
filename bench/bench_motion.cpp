// Timed moves through the motion player, the library and the simulator: runs a move of every
// servo RUNS times and prints, per run, the frames sent, each frame's lateness, the time the
// frames took on the line (from the first frame's start to the last frame's answer) and the time
// of each setServos as the player sees it, in microseconds, one JSON object a line, for
// bench/motion_bench.py and bench/usb_frames_bench.py.
//
// usb-session plays over USB with the controller kept open (UsbSessionDevice, as kinovex-motion
// plays), usb on the public operations alone, uart on the serial port.
//
//   bench_motion usb|usb-session|uart SERVOS DURATION_MS RATE RUNS      (under kinovex-sim)
#include "bench_move.h"
#include "clock.h"
#include "library_device.h"
#include "playback.h"
#include "player.h"
#include "usb_session_device.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kinovex::motion;

namespace {

// The library, with the time from the first frame's start to the last frame's end: a rate
// measured over the move's nominal duration counts the frame sent at its very end as if it took
// no time, and may pass what the line carries.
class TimedDevice : public Device {
  public:
    explicit TimedDevice(Device& device) : device_(device) {}
    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        return device_.getServos(angles, speeds, count);
    }
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        const auto began = std::chrono::steady_clock::now();
        if (frames_++ == 0) {
            first_ = began;
        }
        const std::uint8_t code = device_.setServos(angles, speeds, count);
        last_ = std::chrono::steady_clock::now();
        costs_.push_back(std::chrono::duration<double, std::micro>(last_ - began).count());
        return code;
    }
    std::uint8_t setConfigServo(std::uint8_t servo, std::uint8_t min, std::uint8_t max) override {
        return device_.setConfigServo(servo, min, max);
    }
    double spanMicroseconds() const {
        return std::chrono::duration<double, std::micro>(last_ - first_).count();
    }
    const std::vector<double>& costs() const { return costs_; }

  private:
    Device& device_;
    unsigned frames_ = 0;
    std::chrono::steady_clock::time_point first_, last_;
    std::vector<double> costs_;
};

} // namespace

int main(int argc, char** argv) {
    const std::string transport = argc == 6 ? argv[1] : "";
    if (transport != "usb" && transport != "usb-session" && transport != "uart") {
        std::fprintf(stderr,
                     "usage: bench_motion usb|usb-session|uart SERVOS DURATION_MS RATE RUNS\n");
        return 1;
    }
    const bool usb = transport != "uart";
    const unsigned servos = static_cast<unsigned>(std::atoi(argv[2]));
    const unsigned durationMs = static_cast<unsigned>(std::atoi(argv[3]));
    const double rate = std::atof(argv[4]);
    const int runs = std::atoi(argv[5]);
    SteadyClock clock;
    LibraryDevice library(usb, 0);
    UsbSessionDevice keptOpen(library, usbSerialSelection);
    Device& chosen = transport == "usb-session" ? static_cast<Device&>(keptOpen) : library;
    for (int run = 0; run < runs; ++run) {
        TimedDevice device(chosen);
        Playback playback({kinovex::bench::sweepStep(run, servos, durationMs)}, 1,
                          periodFromRate(rate), servos, "the move");
        playback.keepLateness(true);
        if (play(playback, device, clock) != PlayOutcome::Done) {
            std::fprintf(stderr, "bench_motion: %s failed: %s\n", playback.where().c_str(),
                         describeCode(playback.failure().code).c_str());
            return 2;
        }
        std::printf("{\"sent\": %u, \"planned\": %u, \"span_us\": %.1f, \"lateness_us\": [",
                    playback.framesSent(), playback.timedFramesPlanned(),
                    device.spanMicroseconds());
        const char* separator = "";
        for (const Nanos late : playback.lateness()) {
            std::printf("%s%.1f", separator, static_cast<double>(late) / 1000.0);
            separator = ", ";
        }
        std::printf("], \"cost_us\": [");
        separator = "";
        for (const double cost : device.costs()) {
            std::printf("%s%.1f", separator, cost);
            separator = ", ";
        }
        std::printf("]}\n");
    }
    // Figures of frames that went through the fallback would be the public operations'.
    if (transport == "usb-session" && keptOpen.opens() != 1) {
        std::fprintf(stderr, "bench_motion: the controller was opened %u times, not once\n",
                     keptOpen.opens());
        return 2;
    }
    return 0;
}
