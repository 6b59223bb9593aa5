/*
 * Turns the panel's command line into a PanelOptions and holds the help text. parseOptions walks
 * the arguments from left to right, looks each option up in the kOptions table and lets that row's
 * setter check and store the value, or sets a bool for a flag. The first problem ends the walk
 * with a message in error, and options may be half filled by then. Only ParseResult::Run means
 * that the whole line was taken. File names are stored here, not opened.
 */
#include "options.h"

#include "address_text.h"
#include "decimal.h"

#include <cstdlib>

namespace kinovex::panel {

namespace {

// Passes on an upper bound only; a caller that cannot take 0, such as --servos, tests for it
// itself.
bool parseUnsigned(const std::string& text, unsigned long max, unsigned& out) {
    return cli::parseDecimal(text, max, out);
}

// ADDR:PORT, with an IPv6 address in brackets; "localhost" stands for 127.0.0.1 so that the
// bind does not depend on the resolver's order.
bool parseListen(const std::string& text, PanelOptions& options, std::string& error) {
    // Set before the checks so that each failing return carries it. The text stays in error after
    // a success too, so the result tells whether parsing failed, not the text.
    error = "--listen takes ADDR:PORT, e.g. 127.0.0.1:8750 or [::1]:8750";
    // The last colon splits off the port, since an IPv6 address has colons of its own: [::1]:8750
    // gives [::1] and 8750.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string address = text.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
        if (address.find(':') == std::string::npos) {
            return false;
        }
    } else if (address.find(':') != std::string::npos) {
        // Without brackets, ::1:8750 could be one address or an address and a port, so it is
        // refused.
        return false;
    }
    if (address == "localhost") {
        address = "127.0.0.1";
    }
    // The address is tested first, so a bad one leaves options.port as it was. A host name other
    // than localhost ends here as well.
    if (canonicalIp(address).empty() ||
        !parseUnsigned(text.substr(colon + 1), 65535, options.port)) {
        return false;
    }
    options.address = address;
    return true;
}

using Setter = bool (*)(const std::string& value, PanelOptions& options, std::string& error);

// A row has either a setter or a flag. One without a setter must name its flag, because
// parseOptions then writes through that member pointer without testing it.
struct Option {
    const char* name;
    Setter set; // nullptr: a flag, which takes no value
    bool PanelOptions::*flag = nullptr;
};

// A new option needs a row here and its own lines in usage(), which is not built from this table.
const Option kOptions[] = {
    {"--listen", parseListen},
    {"--servos",
     [](const std::string& value, PanelOptions& options, std::string& error) {
         error = "--servos takes a number from 1 to " + std::to_string(kMaxServos);
         // The number is stored before its lower bound is tested: 0 reaches options.servos and is
         // then refused.
         return parseUnsigned(value, kMaxServos, options.servos) && options.servos >= 1;
     }},
    {"--transport",
     [](const std::string& value, PanelOptions& options, std::string& error) {
         error = "--transport takes usb, or uart (also called serial)";
         if (value == "usb" || value == "uart" || value == "serial") {
             options.transport = value == "usb" ? Transport::Usb : Transport::Uart;
             return true;
         }
         return false;
     }},
    {"--port",
     [](const std::string& value, PanelOptions& options, std::string& error) {
         error = "--port takes a serial port index from 0 to " + std::to_string(kMaxPort);
         return parseUnsigned(value, kMaxPort, options.comport);
     }},
    {"--motion-file",
     [](const std::string& value, PanelOptions& options, std::string& error) {
         error = "--motion-file takes a file name";
         options.motionFile = value;
         return !value.empty();
     }},
    {"--usb-serial",
     [](const std::string& value, PanelOptions& options, std::string&) {
         options.usbSerial = value;
         // An empty pattern is accepted, so this tells "--usb-serial=" from an option that was not
         // given.
         options.usbSerialGiven = true;
         return true;
     }},
    {"--token-file",
     [](const std::string& value, PanelOptions& options, std::string& error) {
         error = "--token-file takes a file name";
         options.tokenFile = value;
         return !value.empty();
     }},
    {"--require-token", nullptr, &PanelOptions::requireToken},
};

} // namespace

ParseResult parseOptions(int argc, const char* const* argv, PanelOptions& options,
                         std::string& error) {
    options = PanelOptions{};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Help and version answer as soon as they are met, without a look at what follows: "--help
        // --bogus" shows the help, "--bogus --help" is an error.
        if (arg == "-h" || arg == "--help") {
            return ParseResult::Help;
        }
        if (arg == "--version") {
            return ParseResult::Version;
        }
        std::string value;
        bool hasValue = false;
        const std::size_t equals = arg.find('=');
        // Only the first equals sign splits, so "--token-file=a=b" names the file "a=b". hasValue
        // is kept apart from value because "--token-file=" does give a value, an empty one, and
        // must not take the next argument instead.
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            hasValue = true;
        }
        const Option* option = nullptr;
        for (const Option& candidate : kOptions) {
            if (arg == candidate.name) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            error = "unknown option \"" + arg + "\"";
            return ParseResult::Error;
        }
        if (option->set == nullptr) {
            if (hasValue) {
                error = arg + " takes no value";
                return ParseResult::Error;
            }
            options.*(option->flag) = true;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return ParseResult::Error;
            }
            // The next argument is taken as it stands, even when it begins with dashes, and the
            // increment keeps the loop from reading it as an option.
            value = argv[++i];
        }
        // An option given twice runs its setter twice, so the later value replaces the earlier
        // one.
        if (!option->set(value, options, error)) {
            return ParseResult::Error;
        }
    }
    return ParseResult::Run;
}

// The defaults and ranges are written out by hand: a change to PanelOptions, kMaxServos or
// kMaxPort has to be repeated here, while the setters' messages follow the two constants by
// themselves.
std::string usage() {
    return "Usage: kinovex-panel [--listen ADDR:PORT] [--servos N] [--transport usb|uart|serial]\n"
           "                     [--port N] [--usb-serial PATTERN] [--motion-file FILE]\n"
           "                     [--token-file FILE] [--require-token]\n"
           "\n"
           "Serves a control panel for the Kinovex servo controller: a web page and a JSON API\n"
           "on http://ADDR:PORT/. Stops on SIGINT or SIGTERM (Ctrl-C).\n"
           "\n"
           "  --listen ADDR:PORT   address and port to serve on (default 127.0.0.1:8750; port 0\n"
           "                       picks a free one). Any address other than loopback makes the\n"
           "                       panel reachable from other machines, and then it requires a\n"
           "                       key: a random one, in the address it prints\n"
           "  --servos N           servos shown and read back, 1 to 31 (default 5); over uart\n"
           "                       it must be the controller's own number of servos\n"
           "  --transport T        usb (the default) or uart (serial is the same)\n"
           "  --port N             serial port index 0 to 15 for uart (default 0, \\\\.\\COM1)\n"
           "  --usb-serial PATTERN only a controller whose serial number matches PATTERN\n"
           "                       (sets KINOVEX_USB_SERIAL for the library)\n"
           "  --motion-file FILE   keep the page's poses and sequences in FILE, a motion file:\n"
           "                       read at start (a file that does not pass its checks is\n"
           "                       refused), written whole after every change\n"
           "  --token-file FILE    the key is the line in FILE (16 to 256 letters, digits or\n"
           "                       - . _ ~; only its owner may read it), also on loopback\n"
           "  --require-token      require a key on loopback too\n"
           "  -h, --help           show this text\n"
           "  --version            show the version\n";
}

} // namespace kinovex::panel
