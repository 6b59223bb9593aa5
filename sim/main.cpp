// kinovex-sim: runs a command with a simulated controller attached, or serves the serial side
// until interrupted.
#include "command_runner.h"
#include "firmware.h"
#include "kinovex_version.h"
#include "options.h"
#include "serial_frontend.h"
#include "usb_frontend.h"

#include <cstdio>
#include <string>

namespace {

using namespace kinovex::sim;

// Exit statuses of the simulator itself, beside those of the command it runs.
constexpr int kSetupFailed = 1;
// Bad command-line arguments end with this status, so a script can tell them from a failed setup,
// which ends with 1.
constexpr int kUsage = 2;

// Prints the reason and hands back the exit status, so a caller can report and leave in one return
// statement.
int fail(const std::string& error) {
    std::fprintf(stderr, "kinovex-sim: %s\n", error.c_str());
    return kSetupFailed;
}

int runSerial(const SimOptions& options) {
    // The front end keeps a reference to this object, so it has to be declared first: locals are
    // destroyed in reverse order.
    Firmware firmware(options.servos, options.motion);
    SerialFrontend frontend(firmware, options);
    std::string error;
    if (!frontend.open(error)) {
        return fail(error);
    }
    catchStopSignals();
    if (options.command.empty()) {
        std::printf("%s\n", frontend.path().c_str());
        // Standard output is block-buffered when it is a pipe; without the flush, a script waiting
        // for the path would see nothing while serve() runs.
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
    // The command cannot be empty here, because parseOptions() refuses usb without one.
    return runCommand(options.command, frontend.environment(),
                      [&](int maxWaitMs) { frontend.step(maxWaitMs); });
}

} // namespace

int main(int argc, char** argv) {
    SimOptions options;
    std::string error;
    switch (parseOptions(argc, argv, options, error)) {
    case ParseResult::Help:
        std::fputs(usage().c_str(), stdout);
        return 0;
    case ParseResult::Version:
        std::printf("kinovex-sim %d.%d.%d\n", KINOVEX_VERSION_MAJOR, KINOVEX_VERSION_MINOR,
                    KINOVEX_VERSION_PATCH);
        return 0;
    case ParseResult::Error:
        // Reason and usage both go to stderr; requested help goes to stdout instead.
        std::fprintf(stderr, "kinovex-sim: %s\n%s", error.c_str(), usage().c_str());
        return kUsage;
    case ParseResult::Run:
        break;
    }
    return options.transport == Transport::Usb ? runUsb(options) : runSerial(options);
}
