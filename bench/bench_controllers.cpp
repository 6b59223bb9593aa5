// A file's controllers played RUNS times as kinovex-motion plays them (its play command with
// --verbose), each controller on the device named:
//   public   the library's public operations, the controller selected before every call (its
//            USB serial pattern): a whole discovery and one transfer a call
//   session  each controller kept open for the play, as kinovex-motion plays a USB controller
//            (controller_device.h): one transfer a call
// Prints, per run, one JSON object a line: for each controller in the file's order its frames
// sent and skipped (from the play's report), each frame's lateness (from the due time the player
// waited for, so a later controller's frame is late by the exchanges before it in the period) and
// the time of each setServos as the player sees it, in microseconds.
//
//   bench_controllers public|session FILE RUNS      (under kinovex-sim usb with one serial number
//   each)
#include "commands.h"
#include "controller_device.h"
#include "library_device.h"
#include "motion_file.h"
#include "usb_session_device.h"

#include <KinovexLib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kinovex::motion;

namespace {

// The player's clock, keeping the time it last waited for: the due time of the frames it sends
// next.
class DeadlineClock : public Clock {
  public:
    Nanos now() override { return clock_.now(); }
    bool waitUntil(Nanos deadline) override {
        deadline_ = deadline;
        return clock_.waitUntil(deadline);
    }
    bool stopRequested() override { return clock_.stopRequested(); }
    const char* stopName() const override { return clock_.stopName(); }
    Nanos deadline() const { return deadline_; }

  private:
    SteadyClock clock_;
    Nanos deadline_ = 0;
};

struct Record {
    std::vector<double> lateness, cost; // of every setServos, the restore at the end included
    unsigned opens = 0;                 // of the kept-open controller
};

// The play owns its devices and frees them at its end; what they measured stays in a Record.
class TimedDevice : public Device {
  public:
    TimedDevice(std::unique_ptr<Device> device, DeadlineClock& clock, Record& record)
        : device_(std::move(device)), clock_(clock), record_(record) {}
    // A controller kept open leaves how often it was opened.
    ~TimedDevice() override {
        if (const auto* keptOpen = dynamic_cast<const UsbSessionDevice*>(device_.get())) {
            record_.opens = keptOpen->opens();
        }
    }
    TimedDevice(const TimedDevice&) = delete;
    TimedDevice& operator=(const TimedDevice&) = delete;
    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        return device_->getServos(angles, speeds, count);
    }
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        const Nanos began = clock_.now();
        const std::uint8_t code = device_->setServos(angles, speeds, count);
        record_.lateness.push_back(static_cast<double>(began - clock_.deadline()) / 1e3);
        record_.cost.push_back(static_cast<double>(clock_.now() - began) / 1e3);
        return code;
    }
    std::uint8_t setConfigServo(std::uint8_t servo, std::uint8_t min, std::uint8_t max) override {
        return device_->setConfigServo(servo, min, max);
    }
    std::uint8_t getConfigServo(std::uint8_t servo, std::uint8_t* min, std::uint8_t* max) override {
        return device_->getConfigServo(servo, min, max);
    }
    std::uint8_t isNotInMotion(std::uint8_t* atRest) override {
        return device_->isNotInMotion(atRest);
    }

  private:
    std::unique_ptr<Device> device_;
    DeadlineClock& clock_;
    Record& record_;
};

void printList(const char* name, const std::vector<double>& values, std::size_t count) {
    std::printf("\"%s\": [", name);
    for (std::size_t i = 0; i < count && i < values.size(); ++i) {
        std::printf("%s%.1f", i ? ", " : "", values[i]);
    }
    std::printf("]");
}

} // namespace

int main(int argc, char** argv) {
    const bool session = argc == 4 && std::strcmp(argv[1], "session") == 0;
    if (argc != 4 || (!session && std::strcmp(argv[1], "public") != 0)) {
        std::fprintf(stderr, "usage: bench_controllers public|session FILE RUNS\n");
        return 1;
    }
    const char* words[] = {"kinovex-motion", "--verbose", "play", argv[2]};
    CliOptions options;
    std::string error;
    if (parseOptions(4, words, options, error) != ParseResult::Run) {
        std::fprintf(stderr, "bench_controllers: %s\n", error.c_str());
        return 1;
    }
    DeadlineClock clock;
    LibraryDevice unused(true, 0);
    for (int run = std::atoi(argv[3]); run > 0; --run) {
        std::vector<std::unique_ptr<Record>> records;
        const ControllerDevices devices = [&](const Controller& controller) {
            records.push_back(std::make_unique<Record>());
            Record& record = *records.back();
            return std::unique_ptr<Device>(new TimedDevice(
                controllerDevice(controller, session ? KeepOpen::Yes : KeepOpen::No), clock,
                record));
        };
        char* report = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&report, &size);
        const Outcome outcome = runCommand(options, unused, clock, out, stderr, devices);
        std::fclose(out);
        if (outcome != Outcome::Done) {
            std::free(report);
            return 2;
        }
        // The report: per controller, 'controller "arm": frames: 200 sent; ...' and then
        // '...; 0 frames skipped (replaced by a later one)'.
        std::printf("{\"controllers\": [");
        const char* at = report;
        for (std::size_t c = 0; c < records.size(); ++c) {
            unsigned sent = 0, skipped = 0;
            const char* frames = std::strstr(at, "frames: ");
            const char* late = frames ? std::strstr(frames, "ms; ") : nullptr;
            if (late == nullptr || std::sscanf(frames, "frames: %u sent", &sent) != 1 ||
                std::sscanf(late, "ms; %u frame", &skipped) != 1) {
                std::fprintf(stderr, "bench_controllers: no report of controller %zu in:\n%s", c,
                             report);
                std::free(report);
                return 2;
            }
            at = late + 1;
            if (session && records[c]->opens != 1) {
                std::fprintf(stderr, "bench_controllers: controller %zu was opened %u times\n", c,
                             records[c]->opens);
                std::free(report);
                return 2;
            }
            // The frames of the play; the restore that follows is no frame of it.
            std::printf("%s{\"sent\": %u, \"skipped\": %u, ", c ? ", " : "", sent, skipped);
            printList("lateness_us", records[c]->lateness, sent);
            std::printf(", ");
            printList("cost_us", records[c]->cost, sent);
            std::printf("}");
        }
        std::printf("]}\n");
        std::fflush(stdout);
        std::free(report);
    }
    return 0;
}
