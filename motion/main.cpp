// kinovex-motion: timed moves, poses and sequences of a motion file, over the library's public
// operations.
#include "cli_options.h"
#include "clock.h"
#include "commands.h"
#include "library_device.h"

#include <KinovexLib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include "utf8_wide.h"
#endif

namespace {

using namespace kinovex::motion;

SteadyClock* gClock = nullptr;

const char* stopName() {
    return gClock != nullptr && gClock->stopSignal() == SIGTERM ? "SIGTERM" : "SIGINT";
}

void setUsbSerial(const std::string& pattern) {
#ifdef _WIN32
    _putenv_s("KINOVEX_USB_SERIAL", pattern.c_str());
#else
    setenv("KINOVEX_USB_SERIAL", pattern.c_str(), 1);
#endif
}

int runMotion(int argc, char** argv) {
    CliOptions options;
    std::string error;
    switch (parseOptions(argc, argv, options, error)) {
    case ParseResult::Help:
        std::fputs(usage().c_str(), stdout);
        return 0;
    case ParseResult::Version:
        std::printf("kinovex-motion %d.%d.%d\n", KINOVEX_VERSION_MAJOR, KINOVEX_VERSION_MINOR,
                    KINOVEX_VERSION_PATCH);
        return 0;
    case ParseResult::Error:
        std::fprintf(stderr, "kinovex-motion: %s\nTry 'kinovex-motion --help'.\n", error.c_str());
        return 1;
    case ParseResult::Run:
        break;
    }
    if (options.usbSerial) {
        setUsbSerial(*options.usbSerial);
    }
    SteadyClock clock;
    gClock = &clock;
    LibraryDevice device(options.usb, options.comport);
    const Outcome outcome = runCommand(options, device, clock, stdout, stderr, stopName);
    std::fflush(stdout);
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

#ifdef _WIN32
// A narrow main() would get the arguments through the ANSI code page, whose best fit turns a
// full-width --port ０ into 0 where the Linux build refuses it, and could not name a motion file
// outside that code page. The files are opened by their UTF-8 names (whole_file_win32.cpp).
// (Linked with -municode.)
extern "C" int wmain(int argc, wchar_t** wideArgv) {
    return kinovex::cli::runWithUtf8Arguments(argc, wideArgv, runMotion);
}
#else
int main(int argc, char** argv) {
    return runMotion(argc, argv);
}
#endif
