#include "options.h"

#include "usb_identity.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kinovex::sim {

namespace {

bool parseUnsigned(const char* text, unsigned long max, unsigned& out) {
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > max) {
        return false;
    }
    out = static_cast<unsigned>(value);
    return true;
}

// Every option but "--" and --help: a flag sets a bool, a number is range-checked, a text is taken
// as it stands.
struct Option {
    const char* name;
    bool SimOptions::*flag = nullptr;
    bool flagValue = true;
    unsigned SimOptions::*number = nullptr;
    unsigned min = 0;
    unsigned max = 0;
    const char* error = nullptr;
    std::string SimOptions::*text = nullptr;
};

const std::string kServosError =
    "--servos takes a number from 1 to " + std::to_string(kMaxUsbServos);

const Option kOptions[] = {
    {"--servos", nullptr, true, &SimOptions::servos, 1, kMaxUsbServos, kServosError.c_str()},
    {"--motion", &SimOptions::motion},
    {"--no-motion", &SimOptions::motion, false},
    {"--log", nullptr, true, nullptr, 0, 0, nullptr, &SimOptions::logPath},
    {"--silent", &SimOptions::silent},
    {"--delay", nullptr, true, &SimOptions::delayMs, 0, 600000,
     "--delay takes milliseconds from 0 to 600000"},
    {"--wrong-ack", &SimOptions::wrongAck},
    {"--garbage", &SimOptions::garbage},
    {"--pace", &SimOptions::pace},
    {"--fail-first", nullptr, true, &SimOptions::failFirst, 0, 1000000,
     "--fail-first takes a count"},
    {"--fail-every", nullptr, true, &SimOptions::failEvery, 0, 1000000,
     "--fail-every takes a count"},
    {"--stall", &SimOptions::stall},
    {"--manufacturer", nullptr, true, nullptr, 0, 0, nullptr, &SimOptions::manufacturer},
    {"--serial-number", nullptr, true, nullptr, 0, 0, nullptr, &SimOptions::serialNumber},
    {"--absent", &SimOptions::absent},
};

const Option* findOption(const std::string& name) {
    for (const Option& option : kOptions) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

} // namespace

std::string usage() {
    return "Usage: kinovex-sim serial [OPTIONS] [-- COMMAND [ARGS...]]\n"
           "       kinovex-sim usb [OPTIONS] -- COMMAND [ARGS...]\n"
           "\n"
           "Simulates the Kinovex servo controller. With a COMMAND, runs it with the controller\n"
           "attached and exits with its status; serial alone prints the pseudo-terminal's path "
           "and\n"
           "serves until interrupted (SIGINT or SIGTERM).\n"
           "\n"
           "serial: creates a pseudo-terminal and sets KINOVEX_COM1 to its path for COMMAND, so\n"
           "  the library's first serial port reaches the simulator.\n"
           "usb: plugs in an emulated USB controller for COMMAND.\n"
           "\n"
           "Options for both:\n"
           "  --servos N          servos on the controller, 1 to 31 on serial, 1 to 127 on USB\n"
           "                      (default 5); \"g\" answers for all of them\n"
           "  --motion            servos move toward their targets at a rate set by the speed,\n"
           "                      and the at-rest query answers 0 while one moves\n"
           "  --no-motion         servos reach their targets at once (the default)\n"
           "  --log FILE          append every request received and every answer sent to FILE\n"
           "  -h, --help          show this text\n"
           "\n"
           "Serial misbehaviour:\n"
           "  --silent            never answer\n"
           "  --delay MS          answer MS milliseconds after the request\n"
           "  --wrong-ack         acknowledge with \"k\\r\\n\" instead of \"k\\n\"\n"
           "  --garbage           answer every request with \"~?%#\\n\"\n"
           "  --pace              take and send bytes at 9600 baud (10 bits a byte)\n"
           "\n"
           "USB:\n"
           "  --fail-first N      fail the first N transfers\n"
           "  --fail-every N      fail every Nth transfer (a fault now and then, for soak runs)\n"
           "  --stall             fail every transfer\n"
           "  --manufacturer S    manufacturer string (default \"" KINOVEX_USB_VENDOR_STRING "\")\n"
           "  --serial-number S   serial-number string (default \"KVX0001\")\n"
           "  --absent            no controller plugged in\n"
           "\n"
           "Requests the controller cannot carry out (an unknown letter, malformed fields, a "
           "servo\n"
           "it does not have, a minimum above the maximum) get no answer.\n";
}

ParseResult parseOptions(int argc, const char* const* argv, SimOptions& options,
                         std::string& error) {
    options = SimOptions{};
    options.manufacturer = KINOVEX_USB_VENDOR_STRING;
    if (argc < 2) {
        error = "missing transport: serial or usb";
        return ParseResult::Error;
    }
    const std::string transport = argv[1];
    if (transport == "-h" || transport == "--help") {
        return ParseResult::Help;
    }
    if (transport == "serial") {
        options.transport = Transport::Serial;
    } else if (transport == "usb") {
        options.transport = Transport::Usb;
    } else {
        error = "unknown transport \"" + transport + "\": serial or usb";
        return ParseResult::Error;
    }

    int i = 2;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "-h" || arg == "--help") {
            return ParseResult::Help;
        }
        const Option* option = findOption(arg);
        if (option == nullptr) {
            error = "unknown option \"" + arg + "\"";
            return ParseResult::Error;
        }
        if (option->flag != nullptr) {
            options.*option->flag = option->flagValue;
            continue;
        }
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return ParseResult::Error;
        }
        const char* value = argv[++i];
        if (option->text != nullptr) {
            options.*option->text = value;
        } else if (!parseUnsigned(value, option->max, options.*option->number) ||
                   options.*option->number < option->min) {
            error = option->error;
            return ParseResult::Error;
        }
    }
    for (; i < argc; ++i) {
        options.command.emplace_back(argv[i]);
    }

    if (options.transport == Transport::Serial && options.servos > kMaxSerialServos) {
        error = "the serial line carries at most " + std::to_string(kMaxSerialServos) + " servos";
        return ParseResult::Error;
    }
    if (options.transport == Transport::Usb && options.command.empty()) {
        error = "usb needs a command: kinovex-sim usb [OPTIONS] -- COMMAND [ARGS...]";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

} // namespace kinovex::sim
