// Planning a version 2 sequence of 10,000 steps in the motion core: 5 named servos in degrees and
// microseconds with speed and acceleration limits, each step without a time (so each takes the
// least its limits allow) and its curve in turn among the profiles and ease-in-out; the same as a
// smooth sequence. Three figures each: the file read and checked whole (which times every step
// whose start it knows), every step timed from the controller's read (what a play does before
// its first frame), and every frame computed. bench/motion_plan_report.py writes the figures into
// docs/performance.md.
#include "motion_file.h"
#include "playback.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

using namespace kinovex::motion;

namespace {

constexpr unsigned kSteps = 10000;
constexpr unsigned kServos = 5;

std::string tenThousandSteps(bool smooth) {
    std::string text = R"({"format": "kinovex-motion", "version": 2, "servos": {
  "base": {"channel": 0, "unit": "deg", "range": [0, 180], "min": 10, "max": 170, "max_speed": 90, "max_accel": 180},
  "shoulder": {"channel": 1, "unit": "deg", "range": [0, 180], "max_speed": 60, "max_accel": 120},
  "elbow": {"channel": 2, "unit": "deg", "range": [180, 0], "max_speed": 120, "max_accel": 400},
  "wrist": {"channel": 3, "unit": "us", "range": [500, 2500], "max_speed": 1500, "max_accel": 6000},
  "gripper": {"channel": 4, "unit": "deg", "range": [0, 90], "max_speed": 180}},
 "poses": {"a": {"base": 20, "shoulder": 150, "elbow": 90, "wrist": 800, "gripper": 70},
  "b": {"base": 160, "shoulder": 30, "elbow": 40, "wrist": 2200, "gripper": 10},
  "c": {"base": 90.5, "shoulder": 90, "elbow": 140, "wrist": 1500, "gripper": 45},
  "d": {"base": 45, "shoulder": 120, "elbow": 60, "wrist": 1000.25, "gripper": 80}},
 "sequences": {"long": {)";
    text += smooth ? R"("smooth": true, "steps": [)" : R"("steps": [)";
    const char* poses[] = {"a", "b", "c", "d"};
    const char* curves[] = {"trapezoid", "s-curve", "ease-in-out"};
    for (unsigned i = 0; i < kSteps; ++i) {
        text += i ? ", " : "";
        text += std::string(R"({"pose": ")") + poses[i % 4] + "\"";
        if (!smooth) {
            text += std::string(R"(, "easing": ")") + curves[i % 3] + "\"";
        }
        text += "}";
    }
    return text + "]}}}";
}

MotionFile parsed(bool smooth) {
    MotionFile file;
    std::string error;
    if (!parseMotion(tenThousandSteps(smooth), file, error)) {
        std::abort();
    }
    return file;
}

// Answers the one read with the servos at mid range, and takes every frame.
class NullDevice : public Device {
  public:
    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        for (unsigned i = 0; i < count; ++i) {
            angles[i] = 127;
            speeds[i] = 0;
        }
        return 0;
    }
    std::uint8_t setServos(std::uint8_t*, std::uint8_t*, std::uint8_t) override {
        ++frames;
        return 0;
    }
    std::uint8_t setConfigServo(std::uint8_t, std::uint8_t, std::uint8_t) override { return 0; }
    std::size_t frames = 0;
};

void Check(benchmark::State& state) {
    const std::string text = tenThousandSteps(state.range(0) != 0);
    for (auto _ : state) {
        MotionFile file;
        std::string error;
        benchmark::DoNotOptimize(parseMotion(text, file, error));
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}

void TimeSteps(benchmark::State& state) {
    const MotionFile file = parsed(state.range(0) != 0);
    const std::vector<PlanStep> steps = planSequence(file, file.sequences[0]);
    for (auto _ : state) {
        Playback playback(steps, 1, kUsbPeriod, kServos, "sequence");
        if (!playback.plan(std::vector<std::uint8_t>(kServos, 127))) {
            state.SkipWithError(playback.refusal().c_str());
            break;
        }
        benchmark::DoNotOptimize(playback.done());
    }
}

void Frames(benchmark::State& state) {
    const MotionFile file = parsed(state.range(0) != 0);
    const std::vector<PlanStep> steps = planSequence(file, file.sequences[0]);
    std::size_t frames = 0;
    for (auto _ : state) {
        NullDevice device;
        Playback playback(steps, 1, kUsbPeriod, kServos, "sequence");
        if (!playback.begin(device)) {
            state.SkipWithError(playback.refusal().c_str());
            break;
        }
        playback.start(0);
        while (!playback.done()) {
            playback.step(device, playback.nextDue());
        }
        frames = device.frames;
    }
    state.counters["frames"] = static_cast<double>(frames);
}

} // namespace

// 0: each step on its own curve; 1: the smooth sequence.
BENCHMARK(Check)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(TimeSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Frames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
