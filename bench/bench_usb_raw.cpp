// The floor the player's USB figures are measured against: a client that opens the controller
// once with libusb 0.1 and sends nothing but the all-servo setting, once a period, on the
// player's clock, with the frames the player sends for bench_motion's move (computed by the
// motion core beforehand, from the targets read at the start of each run, and sent by hand).
// Prints, per run, what bench_motion prints: the frames sent, each one's lateness and the time
// of its transfer as the host sees it, in microseconds, one JSON object a line.
//
//   bench_usb_raw SERVOS DURATION_MS RATE RUNS      (under kinovex-sim usb)
#include "bench_move.h"
#include "clock.h"
#include "playback.h"
#include "protocol.h"
#include "usb_identity.h"

#include <usb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace kinovex::motion;

namespace {

constexpr int kTimeoutMs = 10000;

// The wire carries 254 minus the speed a caller gives.
std::uint8_t wireSpeed(std::uint8_t speed) {
    return static_cast<std::uint8_t>(254 - speed);
}

usb_dev_handle* openController() {
    usb_init();
    usb_find_busses();
    usb_find_devices();
    for (usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        for (struct usb_device* dev = bus->devices; dev != nullptr; dev = dev->next) {
            if (dev->descriptor.idVendor == KINOVEX_USB_VID &&
                dev->descriptor.idProduct == KINOVEX_USB_PID) {
                return usb_open(dev);
            }
        }
    }
    return nullptr;
}

struct Frame {
    Nanos due = 0; // from the start of the run; a restore is sent at once after the frame before
    std::vector<std::uint8_t> wire; // angles, then wire speeds
};

// Keeps the frames the core sends instead of sending them, and answers its one read with the
// controller's targets and speeds.
class Recorder : public Device {
  public:
    Recorder(std::vector<std::uint8_t> angles, std::vector<std::uint8_t> speeds)
        : angles_(std::move(angles)), speeds_(std::move(speeds)) {}
    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        for (std::size_t i = 0; i < count; ++i) {
            angles[i] = angles_[i];
            speeds[i] = speeds_[i];
        }
        return 0;
    }
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        Frame frame{due, std::vector<std::uint8_t>(angles, angles + count)};
        for (std::size_t i = 0; i < count; ++i) {
            frame.wire.push_back(wireSpeed(speeds[i]));
        }
        frames.push_back(std::move(frame));
        return 0;
    }
    std::uint8_t setConfigServo(std::uint8_t, std::uint8_t, std::uint8_t) override { return 0; }

    Nanos due = 0;
    std::vector<Frame> frames;

  private:
    std::vector<std::uint8_t> angles_, speeds_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_usb_raw SERVOS DURATION_MS RATE RUNS\n");
        return 1;
    }
    const unsigned servos = static_cast<unsigned>(std::atoi(argv[1]));
    const unsigned durationMs = static_cast<unsigned>(std::atoi(argv[2]));
    const Nanos period = periodFromRate(std::atof(argv[3]));
    const int runs = std::atoi(argv[4]);
    usb_dev_handle* handle = openController();
    if (handle == nullptr) {
        std::fprintf(stderr, "bench_usb_raw: no controller\n");
        return 2;
    }
    SteadyClock clock;
    const auto count = static_cast<std::uint8_t>(servos);
    for (int run = 0; run < runs; ++run) {
        // The player's one read at the start, then its frames, planned from what it returned.
        std::vector<std::uint8_t> state(2 * servos);
        if (usb_control_msg(handle, USB_TYPE_VENDOR | USB_ENDPOINT_IN, kinovex::protocol::kGetAll,
                            0, 0, reinterpret_cast<char*>(state.data()),
                            static_cast<int>(state.size()), kTimeoutMs) < 0) {
            std::fprintf(stderr, "bench_usb_raw: the read failed\n");
            return 2;
        }
        std::vector<std::uint8_t> speeds;
        for (std::size_t i = servos; i < state.size(); ++i) {
            speeds.push_back(wireSpeed(state[i]));
        }
        Recorder recorder({state.begin(), state.begin() + servos}, speeds);
        Playback playback({kinovex::bench::sweepStep(run, servos, durationMs)}, 1, period, servos,
                          "the move");
        if (!playback.begin(recorder)) {
            std::fprintf(stderr, "bench_usb_raw: %s\n", playback.refusal().c_str());
            return 2;
        }
        playback.start(0);
        while (!playback.done()) {
            recorder.due = playback.nextDue();
            playback.step(recorder, recorder.due);
        }
        const std::size_t timed = recorder.frames.size();
        playback.restoreSpeeds(recorder);

        std::vector<double> lateness, cost;
        const Nanos t0 = clock.now();
        Nanos first = 0, last = 0;
        for (std::size_t k = 0; k < recorder.frames.size(); ++k) {
            Frame& frame = recorder.frames[k];
            if (k < timed && !clock.waitUntil(t0 + frame.due)) {
                return 3;
            }
            const Nanos began = clock.now();
            const int rc = usb_control_msg(
                handle, USB_TYPE_VENDOR | USB_ENDPOINT_OUT, kinovex::protocol::kSetAll, 0, 0,
                reinterpret_cast<char*>(frame.wire.data()), 2 * count, kTimeoutMs);
            const Nanos ended = clock.now();
            if (rc < 0) {
                std::fprintf(stderr, "bench_usb_raw: frame %zu failed: %d\n", k, rc);
                return 2;
            }
            cost.push_back(static_cast<double>(ended - began) / 1000.0);
            if (k < timed) {
                lateness.push_back(static_cast<double>(began - t0 - frame.due) / 1000.0);
                first = k == 0 ? began : first;
                last = ended;
            }
        }
        std::printf("{\"sent\": %zu, \"planned\": %u, \"span_us\": %.1f, \"lateness_us\": [", timed,
                    playback.timedFramesPlanned(), static_cast<double>(last - first) / 1e3);
        for (std::size_t i = 0; i < lateness.size(); ++i) {
            std::printf("%s%.1f", i ? ", " : "", lateness[i]);
        }
        std::printf("], \"cost_us\": [");
        for (std::size_t i = 0; i < cost.size(); ++i) {
            std::printf("%s%.1f", i ? ", " : "", cost[i]);
        }
        std::printf("]}\n");
    }
    usb_close(handle);
    return 0;
}
