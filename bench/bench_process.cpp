// `KinovexCommand uart setOne 2 120 10` as a whole process, against a Python script with pyserial
// doing the same exchange on the same simulated controller.
#include "threaded_serial.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

using kinovex::sim::ThreadedSerialController;

// Takes the arguments by value because posix_spawn wants writable char pointers: argv points into
// these copies, which must stay unchanged until the spawn. True only when the child started,
// exited by itself and returned 0; death by a signal counts as failure.
bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    // The null pointer ends the list, as nothing else passes its length.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keeps the child's standard output out of the benchmark report; its standard error still
    // comes through.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // rc comes first because pid names no child after a failed spawn.
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

kinovex::sim::SimOptions controller() {
    kinovex::sim::SimOptions o;
    o.servos = 5;
    return o;
}

void BM_KinovexCommandSetOne(benchmark::State& state) {
    // Built before the loop, so the simulator's start-up stays out of the timing.
    ThreadedSerialController sim(0, controller());
    for (auto _ : state) {
        if (!run({KINOVEX_COMMAND, "uart", "setOne", "2", "120", "10"})) {
            state.SkipWithError("KinovexCommand failed");
        }
    }
}
BENCHMARK(BM_KinovexCommandSetOne)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PyserialSetOne(benchmark::State& state) {
    ThreadedSerialController sim(0, controller());
    for (auto _ : state) {
        if (!run({"/usr/bin/python3", PYSERIAL_SCRIPT, sim.path()})) {
            state.SkipWithError("the pyserial script failed");
        }
    }
}
BENCHMARK(BM_PyserialSetOne)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
