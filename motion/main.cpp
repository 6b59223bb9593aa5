// kinovex-motion: timed moves, poses and sequences of a motion file, over the library's public
// operations.
#include "cli_options.h"
#include "clock.h"
#include "commands.h"
#include "controller_device.h"
#include "environment.h"
#include "library_device.h"
#include "library_output.h"
#include "motion_file.h"
#include "program_main.h"
#include "usb_session_device.h"

#include <KinovexLib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace kinovex::motion;

void setUsbSerial(const std::string& pattern) {
    kinovex::cli::setEnvironment("KINOVEX_USB_SERIAL", pattern);
}

int runMotion(int argc, char** argv) {
    CliOptions options;
    std::string error;
    const ParseResult parsed = parseOptions(argc, argv, options, error);
    if (const auto status = kinovex::cli::answerParse(
            parsed, {"kinovex-motion", usage(), "Try 'kinovex-motion --help'.\n", 1}, error)) {
        return *status;
    }
    if (options.usbSerial) {
        setUsbSerial(*options.usbSerial);
    }
    // The library's own lines ("unable to open comport") would land among the results; the
    // failure messages say what to check instead.
    std::FILE* out = kinovex::cli::quietLibraryOutput();
    SteadyClock clock;
    // Over USB the controller is kept open for the command (the move, the sequence), with the
    // public operations as the fallback; the serial transport goes through them as before.
    LibraryDevice library(options.usb, options.comport);
    UsbSessionDevice keptOpen(library, usbSerialSelection);
    Device& device = options.usb ? static_cast<Device&>(keptOpen) : library;
    const ControllerDevices controllers = [](const Controller& controller) {
        return controllerDevice(controller);
    };
    const Outcome outcome = runCommand(options, device, clock, out, stderr, controllers);
    std::fflush(out);
    switch (outcome) {
    case Outcome::Done:
        return 0;
    case Outcome::Refused:
        return 1;
    case Outcome::DeviceFailed:
        return 2;
    case Outcome::Stopped:
        return 128 + (clock.stopSignal() == SIGTERM ? SIGTERM : SIGINT);
    }
    return 1;
}

} // namespace

// On Windows the arguments come as typed, in UTF-8: a full-width --port ０ is refused, as on
// Linux, and a motion file outside the ANSI code page is opened by its UTF-8 name
// (whole_file_win32.cpp).
KINOVEX_PROGRAM_MAIN(runMotion)
