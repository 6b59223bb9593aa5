// kinovex-list: the Kinovex controllers plugged in, one line each, with the bus and device they
// sit at and their serial numbers, for choosing one with KINOVEX_USB_SERIAL.

#include "controller_list.h"
#include "device_text.h"
#include "kinovex_version.h"
#include "usb/serial_pattern.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kUsageError = 2;
constexpr int kWriteError = 2; // as a wrong command line: no listing came of it

void printUsage(std::FILE* to) {
    std::fprintf(to, "Usage: kinovex-list [--help | --version]\n"
                     "\n"
                     "Lists every Kinovex controller on USB, one line each:\n"
                     "  Bus BBB Device DDD: VID=0x16c0 PID=0x05dc vendor=\"...\" product=\"...\" "
                     "serial=\"...\"\n"
                     "With KINOVEX_USB_SERIAL set (a shell-style pattern such as A1* or [AB]?7),\n"
                     "only the controllers whose serial number matches it, which are the ones the\n"
                     "library may pick. Warnings about devices that cannot be opened or read go\n"
                     "to standard error.\n"
                     "\n"
                     "  -h, --help   show this text\n"
                     "  --version    show the version\n"
                     "\n"
                     "Exit status: 0 when at least one controller was listed, 1 when none,\n"
                     "2 for a wrong command line or a listing that could not be written.\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        printUsage(stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kinovex-list %d.%d.%d\n", KINOVEX_VERSION_MAJOR, KINOVEX_VERSION_MINOR,
                    KINOVEX_VERSION_PATCH);
        return 0;
    }
    if (argc != 1) {
        const bool option = argv[1][0] == '-';
        // Shown as KinovexCommand shows an argument: escaped, so that it cannot end the quotes.
        std::fprintf(stderr, "kinovex-list: %s \"%s\"\n",
                     option ? "unknown option" : "unexpected argument",
                     kinovex::escapeDeviceText(argv[1]).c_str());
        printUsage(stderr);
        return kUsageError;
    }
    const int status = kinovex::tool::listControllers(kinovex::usb::serialPatternFromEnvironment(),
                                                      stdout, stderr);
    // A listing that did not reach its reader (a full disk) is no listing.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "kinovex-list: cannot write the listing: %s\n", std::strerror(errno));
        return kWriteError;
    }
    return status;
}
