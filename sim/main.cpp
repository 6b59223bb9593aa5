// kinovex-sim: runs a command with a simulated controller attached, or serves the serial side
// until interrupted.
#include "command_runner.h"
#include "firmware.h"
#include "options.h"
#include "serial_frontend.h"
#include "usb_frontend.h"

#include <cstdio>
#include <string>

namespace {

using namespace kinovex::sim;

// Exit statuses of the simulator itself, beside those of the command it runs.
constexpr int kSetupFailed = 1;
constexpr int kUsage = 2;

int fail(const std::string& error) {
    std::fprintf(stderr, "kinovex-sim: %s\n", error.c_str());
    return kSetupFailed;
}

// The front end keeps a reference to the firmware, so the firmware is declared first and destroyed
// last.
int runSerial(const SimOptions& options) {
    Firmware firmware(options.servos, options.motion);
    SerialFrontend frontend(firmware, options);
    std::string error;
    if (!frontend.open(error)) {
        return fail(error);
    }
    // Comes before the path is printed and before any fork, so a stop signal arriving from then on
    // is counted instead of ending the simulator.
    catchStopSignals();
    if (options.command.empty()) {
        std::printf("%s\n", frontend.path().c_str());
        // Into a pipe stdout is block-buffered: without the flush a script reading the path would
        // wait for as long as serve() runs.
        std::fflush(stdout);
        frontend.serve(stopRequested());
        return 0;
    }
    return runCommand(options.command, {{"KINOVEX_COM1", frontend.path()}},
                      [&](int maxWaitMs) { frontend.step(maxWaitMs); });
}

int runUsb(const SimOptions& options) {
    UsbFrontend frontend(options);
    std::string error;
    if (!frontend.open(error)) {
        return fail(error);
    }
    catchStopSignals();
    // The command has at least one word here because parseOptions refuses usb without one;
    // runCommand needs that word as the program to execute.
    return runCommand(options.command, frontend.environment(),
                      [&](int maxWaitMs) { frontend.step(maxWaitMs); });
}

} // namespace

int main(int argc, char** argv) {
    SimOptions options;
    std::string error;
    const ParseResult parsed = parseOptions(argc, argv, options, error);
    // A status here means the run ends with it; without one, parsing gave a runnable configuration
    // and the chosen transport starts.
    if (const auto status =
            kinovex::cli::answerParse(parsed, {"kinovex-sim", usage(), usage(), kUsage}, error)) {
        return *status;
    }
    return options.transport == Transport::Usb ? runUsb(options) : runSerial(options);
}
