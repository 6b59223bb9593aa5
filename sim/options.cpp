/*
 * Turns the command line into a SimOptions, or into a help, version or error result. One table
 * drives it: a row ties an option's name to the SimOptions member it fills, longOptions() derives
 * getopt_long's table from the rows, and apply() stores a value through the row's member pointer.
 * parseOptions() reads the transport word first, then the options, then the command, and last
 * checks the limits that depend on more than one of them. getopt_long keeps its position in global
 * variables, so two threads must not parse at the same time.
 */
#include "options.h"

#include "decimal.h"
#include "usb_identity.h"

#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace kinovex::sim {

namespace {

// False for a null text, which is never handed on to the decimal parser. Only the upper bound is
// checked here; apply() compares the lower one.
bool parseUnsigned(const char* text, unsigned long max, unsigned& out) {
    return text != nullptr && cli::parseDecimal(text, max, out);
}

// Every option but "--" and --help: a flag sets a bool, a number is range-checked, a text is taken
// as it stands, a list gathers one value per use.
struct Option {
    // A row sets exactly one of flag, number, text and list. apply() tests flag, text and list and
    // takes whatever is left as a number, so a row with none of them would go through a null
    // member pointer.
    const char* name; // without the leading "--"
    bool SimOptions::*flag = nullptr;
    // Lets two options share one member: --motion stores true and --no-motion false in the same
    // bool, so the later one on the command line wins.
    bool flagValue = true;
    unsigned SimOptions::*number = nullptr;
    unsigned min = 0;
    unsigned max = 0;
    // Required in a number row, where apply() copies it into a std::string; the other kinds never
    // read it.
    const char* error = nullptr;
    std::string SimOptions::*text = nullptr;
    std::vector<std::string> SimOptions::*list = nullptr;
};

// Must stay above kOptions: the table keeps this string's c_str(), and objects in one source file
// are initialised from top to bottom.
const std::string kServosError =
    "--servos takes a number from 1 to " + std::to_string(kMaxUsbServos);

// clang-format off
const Option kOptions[] = {
    {"servos", nullptr, true, &SimOptions::servos, 1, kMaxUsbServos, kServosError.c_str()},
    {"motion", &SimOptions::motion},
    {"no-motion", &SimOptions::motion, false},
    {"log", nullptr, true, nullptr, 0, 0, nullptr, &SimOptions::logPath},
    {"log-times", &SimOptions::logTimes},
    {"silent-after", nullptr, true, &SimOptions::silentAfter, 0, 1000000,
     "--silent-after takes a count"},
    {"silent", &SimOptions::silent},
    {"delay", nullptr, true, &SimOptions::delayMs, 0, 600000,
     "--delay takes milliseconds from 0 to 600000"},
    {"wrong-ack", &SimOptions::wrongAck},
    {"garbage", &SimOptions::garbage},
    {"pace", &SimOptions::pace},
    {"fail-first", nullptr, true, &SimOptions::failFirst, 0, 1000000, "--fail-first takes a count"},
    {"fail-every", nullptr, true, &SimOptions::failEvery, 0, 1000000, "--fail-every takes a count"},
    {"stall", &SimOptions::stall},
    {"unplug-after", nullptr, true, &SimOptions::unplugAfter, 0, 1000000,
     "--unplug-after takes a count"},
    {"manufacturer", nullptr, true, nullptr, 0, 0, nullptr, &SimOptions::manufacturer},
    {"serial-number", nullptr, true, nullptr, 0, 0, nullptr, nullptr, &SimOptions::serialNumbers},
    {"absent", &SimOptions::absent},
};
// clang-format on
constexpr int kOptionCount = static_cast<int>(sizeof kOptions / sizeof kOptions[0]);
// These two share the val range with the table's indices, now 0 to 17, and with getopt's own ':'
// (58) and '?' (63). The letters' codes, 104 and 86, lie clear of all of them; the table must stay
// below 58 rows to keep it so.
constexpr int kHelp = 'h';
constexpr int kVersion = 'V';

// getopt_long's view of the table: an option's val is its index in kOptions.
std::vector<option> longOptions() {
    // The null flag field in each row makes getopt_long return val itself instead of storing it
    // somewhere. A row with a bool member takes no value; all others require one.
    std::vector<option> table;
    for (int i = 0; i < kOptionCount; ++i) {
        table.push_back(
            {kOptions[i].name, kOptions[i].flag ? no_argument : required_argument, nullptr, i});
    }
    table.push_back({"help", no_argument, nullptr, kHelp});
    table.push_back({"version", no_argument, nullptr, kVersion});
    // getopt_long finds the end of the table by this row of zeros.
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

// Stores one value; false with the option's message when it is out of range.
bool apply(const Option& o, const char* value, SimOptions& options, bool& listSeen,
           std::string& error) {
    // value is null for a flag, so this case comes first and leaves it alone.
    if (o.flag != nullptr) {
        options.*o.flag = o.flagValue;
    } else if (o.text != nullptr) {
        // An empty value is stored too, and a repeated option overwrites the earlier text.
        options.*o.text = value;
    } else if (o.list != nullptr) {
        // The first use replaces the default.
        if (!listSeen) {
            (options.*o.list).clear();
            // With the default {"KVX0001"}, --serial-number A --serial-number B gives {"A", "B"}.
            // The one bool serves every list row, so a second list option would need its own.
            listSeen = true;
        }
        (options.*o.list).emplace_back(value);
    } else if (!parseUnsigned(value, o.max, options.*o.number) || options.*o.number < o.min) {
        // The number may already be stored: --servos 0 is within the maximum, is written, and then
        // fails against the minimum of 1. The options are therefore not usable after an error.
        error = o.error;
        return false;
    }
    return true;
}

} // namespace

// The ranges and defaults are written out by hand, except the manufacturer's, which the
// preprocessor pastes in. A change to the table, the limits or the defaults in SimOptions needs
// the same change here.
std::string usage() {
    return "Usage: kinovex-sim serial [OPTIONS] [-- COMMAND [ARGS...]]\n"
           "       kinovex-sim usb [OPTIONS] -- COMMAND [ARGS...]\n"
           "       kinovex-sim --help | --version\n"
           "\n"
           "Simulates the Kinovex servo controller. With a COMMAND, runs it with the controller\n"
           "attached and exits with its status; serial alone prints the pseudo-terminal's path "
           "and\n"
           "serves until interrupted (SIGINT, SIGTERM or SIGHUP).\n"
           "\n"
           "serial (or uart): creates a pseudo-terminal and sets KINOVEX_COM1 to its path for\n"
           "  COMMAND, so the library's first serial port reaches the simulator.\n"
           "usb: plugs in emulated USB controllers for COMMAND.\n"
           "\n"
           "An option's value follows it (--delay 900) or is attached with \"=\" (--delay=900).\n"
           "\n"
           "Options for both:\n"
           "  --servos N          servos on the controller, 1 to 31 on serial, 1 to 127 on USB\n"
           "                      (default 5); \"g\" answers for all of them\n"
           "  --motion            servos move toward their targets at a rate set by the speed,\n"
           "                      and the at-rest query answers 0 while one moves\n"
           "  --no-motion         servos reach their targets at once (the default)\n"
           "  --log FILE          append every request received and every answer sent to FILE\n"
           "  --log-times         start each log line with the monotonic clock's time in seconds\n"
           "  --silent-after N    carry out the first N requests, then none: the serial side\n"
           "                      stops answering, every USB transfer fails\n"
           "  -h, --help          show this text\n"
           "  --version           show the version\n"
           "\n"
           "Serial misbehaviour:\n"
           "  --silent            never answer\n"
           "  --delay MS          answer MS milliseconds after the request\n"
           "  --wrong-ack         acknowledge with \"k\\r\\n\" instead of \"k\\n\"\n"
           "  --garbage           answer every request with \"~?%#\\n\"\n"
           "  --pace              take and send bytes at 9600 baud (10 bits a byte)\n"
           "\n"
           "USB (the fault options apply to every controller, each counting its own transfers):\n"
           "  --fail-first N      fail the first N transfers\n"
           "  --fail-every N      fail every Nth transfer (a fault now and then, for soak runs)\n"
           "  --stall             fail every transfer\n"
           "  --unplug-after N    carry out N vendor transfers, then be pulled out: gone from\n"
           "                      the bus, every request on an open handle fails with ENODEV\n"
           "  --manufacturer S    manufacturer string (default \"" KINOVEX_USB_VENDOR_STRING
           "\");\n"
           "                      \"\" for a controller that reports none\n"
           "  --serial-number S   serial-number string (default \"KVX0001\"); give it again for\n"
           "                      one more controller, in that order on the bus; \"\" for one\n"
           "                      that reports none\n"
           "  --absent            no controller plugged in\n"
           "\n"
           "Requests the controller cannot carry out (an unknown letter, malformed fields, a "
           "servo\n"
           "it does not have, a minimum above the maximum) get no answer.\n";
}

ParseResult parseOptions(int argc, const char* const* argv, SimOptions& options,
                         std::string& error) {
    // Drops whatever an earlier call left, including its command, so that the lists do not grow
    // from call to call.
    options = SimOptions{};
    // In SimOptions an empty manufacturer means a device that reports none, so the usual string is
    // put in before parsing and --manufacturer "" can still clear it.
    options.manufacturer = KINOVEX_USB_VENDOR_STRING;
    if (argc < 2) {
        error = "missing transport: serial (or uart) or usb";
        return ParseResult::Error;
    }
    const std::string transport = argv[1];
    // getopt_long starts after the transport word, so help and version in its place have to be
    // recognised by hand.
    if (transport == "-h" || transport == "--help") {
        return ParseResult::Help;
    }
    if (transport == "--version") {
        return ParseResult::Version;
    }
    if (transport == "serial" || transport == "uart") {
        options.transport = Transport::Serial;
    } else if (transport == "usb") {
        options.transport = Transport::Usb;
    } else {
        error = "unknown transport \"" + transport + "\": serial (or uart) or usb";
        return ParseResult::Error;
    }

    // "+": options end at "--" or at the first word that is none; ":": report a missing value
    // apart from an unknown option. optind 0 starts getopt afresh for every call.
    const std::vector<option> table = longOptions();
    // getopt skips element 0 as the program's name; here that is the transport word. The cast is
    // for its signature: with "+" it does not reorder the words.
    char* const* args = const_cast<char* const*>(argv + 1);
    const int count = argc - 1;
    bool listSeen = false;
    // Keeps getopt from printing messages of its own; the reason goes back to the caller in error.
    opterr = 0;
    optind = 0;
    for (;;) {
        // getopt_long also accepts a unique beginning of a name, so --del 900 works as --delay
        // 900. A new option can make such a short form ambiguous.
        const int c = getopt_long(count, args, "+:h", table.data(), nullptr);
        if (c == -1) {
            break;
        }
        // The first word that decides the outcome wins: --help --servos 0 shows the help, --servos
        // 0 --help is an error.
        if (c == kHelp) {
            return ParseResult::Help;
        }
        if (c == kVersion) {
            return ParseResult::Version;
        }
        if (c == ':') { // only long options take values: optopt is the table index
            error = std::string("--") + kOptions[optopt].name + " needs a value";
            return ParseResult::Error;
        }
        // Index 0 can be left out because servos takes a value and never gets here, while 0 also
        // stands for an unknown long option. For --motion=1 optopt is 1; for an unknown -x it is
        // 120, beyond the table.
        if (c == '?' && optopt > 0 && optopt < kOptionCount) { // a flag given a value
            error = std::string("--") + kOptions[optopt].name + " takes no value";
            return ParseResult::Error;
        }
        if (c == '?') { // optopt is the letter of an unknown short option, else 0
            // For a long option getopt has already moved past the word, so the one before optind
            // is the culprit.
            const std::string given =
                optopt != 0 ? std::string("-") + static_cast<char>(optopt) : args[optind - 1];
            error = "unknown option \"" + given + "\"";
            return ParseResult::Error;
        }
        // Every other return value has been dealt with, so c is an index into kOptions.
        if (!apply(kOptions[c], optarg, options, listSeen, error)) {
            return ParseResult::Error;
        }
    }
    // Whatever follows the options is the command, and only after "--".
    if (optind < count) {
        // getopt steps over "--", which leaves it just before optind. For "serial -- ls -l" optind
        // is 2 and the command becomes ls -l; for "serial ls" it is 1, the word before is
        // "serial", and ls is refused.
        if (std::strcmp(args[optind - 1], "--") != 0) {
            error =
                "unexpected \"" + std::string(args[optind]) + "\": put the command after \"--\"";
            return ParseResult::Error;
        }
    }
    // A "--" with nothing after it leaves the command empty, the same as no "--" at all.
    for (int i = optind; i < count; ++i) {
        options.command.emplace_back(args[i]);
    }

    // The table allows the USB maximum for either transport, so the tighter serial limit is
    // applied once the transport and the final count are known: 40 servos pass on usb and fail
    // here.
    if (options.transport == Transport::Serial && options.servos > kMaxSerialServos) {
        error = "the serial line carries at most " + std::to_string(kMaxSerialServos) + " servos";
        return ParseResult::Error;
    }
    if (options.serialNumbers.size() > kMaxControllers) {
        error = "one bus holds at most " + std::to_string(kMaxControllers) + " controllers";
        return ParseResult::Error;
    }
    // Only serial has something to do without a command: it serves its pseudo-terminal until
    // interrupted.
    if (options.transport == Transport::Usb && options.command.empty()) {
        error = "usb needs a command: kinovex-sim usb [OPTIONS] -- COMMAND [ARGS...]";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

} // namespace kinovex::sim
