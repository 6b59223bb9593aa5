#ifndef KINOVEX_SIM_COMMAND_RUNNER_H
#define KINOVEX_SIM_COMMAND_RUNNER_H

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kinovex::sim {

// Variables to set for the command, on top of the simulator's own environment.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Catches SIGINT, SIGTERM and SIGHUP from here on: they no longer end the simulator, they are
// counted for runCommand to pass on, and they set stopRequested() for serve mode.
void catchStopSignals();
const std::atomic<bool>& stopRequested();

// Runs command (searched in PATH) with env set, and steps the front end (step(maxWaitMs)) until
// it ends. Passes every caught stop signal on to it; the command is killed when the simulator
// dies, even by SIGKILL. Returns the exit status for kinovex-sim: the command's own, 128 plus the
// number of the signal that ended it, 127 when it cannot be run, 1 when it cannot be started.
int runCommand(const std::vector<std::string>& command, const Environment& env,
               const std::function<void(int)>& step);

// The status a shell reports for a wait() status: the exit code, or 128 plus the signal.
int exitStatusOf(int waitStatus);

} // namespace kinovex::sim

#endif
