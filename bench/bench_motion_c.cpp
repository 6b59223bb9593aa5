// Planning through libkinovex-motion's C interface, as a program in another language does it:
// the frames of a 1,000-step sequence of 5 servos (400 ms steps at 50 frames a second, 20,000
// frames), goal under 10 ms; and loading the file that holds it. bench/motion_c_report.py writes
// the figures into docs/performance.md.
#include "kinovex_motion.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr unsigned kSteps = 1000;
constexpr unsigned kServos = 5;

// A file of four poses and one sequence going through them, its steps' easings in turn.
kinovex_motion* thousandSteps() {
    kinovex_motion* motion = nullptr;
    if (kinovex_motion_new(kServos, &motion, nullptr) != KINOVEX_MOTION_OK) {
        std::abort();
    }
    const unsigned servos[kServos] = {0, 1, 2, 3, 4};
    const unsigned poses[4][kServos] = {{10, 240, 127, 60, 200},
                                        {240, 10, 60, 200, 127},
                                        {127, 127, 200, 10, 60},
                                        {60, 200, 10, 240, 10}};
    const char* names[4] = {"a", "b", "c", "d"};
    for (int p = 0; p < 4; ++p) {
        kinovex_motion_set_pose(motion, names[p], servos, poses[p], kServos, nullptr);
    }
    kinovex_motion_steps* steps = kinovex_motion_steps_new();
    for (unsigned i = 0; i < kSteps; ++i) {
        kinovex_motion_steps_add_pose(steps, names[i % 4], 400, 0);
        kinovex_motion_steps_set_easing(steps, static_cast<int>(i % 4));
    }
    if (kinovex_motion_set_sequence(motion, "long", 1, steps, nullptr) != KINOVEX_MOTION_OK) {
        std::abort();
    }
    kinovex_motion_steps_free(steps);
    return motion;
}

void PlanThousandSteps(benchmark::State& state) {
    kinovex_motion* motion = thousandSteps();
    const unsigned char start[kServos] = {127, 127, 127, 127, 127};
    std::size_t frames = 0;
    for (auto _ : state) {
        kinovex_motion_frames* plan = nullptr;
        if (kinovex_motion_plan_sequence(motion, "long", start, kServos, nullptr, &plan, nullptr) !=
            KINOVEX_MOTION_OK) {
            state.SkipWithError("the plan was refused");
            break;
        }
        frames = kinovex_motion_frames_count(plan);
        benchmark::DoNotOptimize(kinovex_motion_frame_angles(plan, frames - 1));
        kinovex_motion_frames_free(plan);
    }
    state.counters["frames"] = static_cast<double>(frames);
    kinovex_motion_free(motion);
}
BENCHMARK(PlanThousandSteps)->Unit(benchmark::kMillisecond);

void LoadThousandSteps(benchmark::State& state) {
    kinovex_motion* motion = thousandSteps();
    std::size_t length = 0;
    const std::string text = kinovex_motion_text(motion, &length);
    kinovex_motion_free(motion);
    for (auto _ : state) {
        kinovex_motion* loaded = nullptr;
        if (kinovex_motion_parse(text.data(), text.size(), &loaded, nullptr) != KINOVEX_MOTION_OK) {
            state.SkipWithError("the file was refused");
            break;
        }
        kinovex_motion_free(loaded);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(LoadThousandSteps)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
