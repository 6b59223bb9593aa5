#include "cli_options.h"

#include "decimal.h"

#include <cmath>
#include <cstdlib>

namespace kinovex::motion {

namespace {

bool parseUnsigned(const std::string& text, unsigned long max, unsigned& out) {
    return cli::parseDecimal(text, max, out);
}

// A decimal number such as 50, 21.5 or .5: digits and at most one point, nothing else.
bool parseRate(const std::string& text, double& out) {
    const std::size_t point = text.find('.');
    // Each digit string may hold one point, so "21.5" and ".5" pass while "1.2.3" and "1e3" do
    // not. A lone "." is refused by name because it would get past the character test without a
    // digit.
    if (text.empty() || text == "." || text.size() > 20 ||
        text.find_first_not_of("0123456789.") != std::string::npos ||
        (point != std::string::npos && text.find('.', point + 1) != std::string::npos)) {
        return false;
    }
    out = std::strtod(text.c_str(), nullptr);
    // "0" and "0.0" get this far and are refused here. out has been written by then, so a caller
    // must use it only after true.
    return out > 0.0 && out <= kMaxRate;
}

// A command: everything the command line knows of it.
struct CommandName {
    const char* name;
    Command command;
    const char* options; // the command options it takes, as " --in --easing "
    std::size_t minWords, maxWords;
    const char* form; // for "usage: ..."
};

const CommandName kCommands[] = {
    {"move", Command::Move, " --in --easing --speed --rate --wait --wait-timeout ", 1,
     kMaxUsbServos, "move SERVO=ANGLE... [--in MS] [--easing NAME] [--speed S]"},
    {"pose", Command::Pose, " --in --easing --rate --wait --wait-timeout ", 2, 2,
     "pose FILE NAME [--in MS] [--easing NAME]"},
    {"play", Command::Play, " --loop --rate --wait --wait-timeout ", 1, 2,
     "play FILE [SEQUENCE] [--loop N]"},
    {"check", Command::Check, " ", 1, 1, "check FILE"},
    {"capture", Command::Capture, " ", 2, 2, "capture FILE POSE"},
    {"apply", Command::Apply, " --in --easing --rate --wait --wait-timeout ", 1, 1,
     "apply FILE [--in MS] [--easing NAME]"},
    {"upgrade", Command::Upgrade, " ", 1, 1, "upgrade FILE"},
};

// "move, pose, play, check, capture or apply"
std::string commandNames() {
    std::string names;
    const std::size_t n = sizeof kCommands / sizeof kCommands[0];
    for (std::size_t i = 0; i < n; ++i) {
        names += (i == 0 ? "" : i + 1 == n ? " or " : ", ") + std::string(kCommands[i].name);
    }
    return names;
}

bool takes(const CommandName& command, const std::string& option) {
    return std::string(command.options).find(" " + option + " ") != std::string::npos;
}

using Setter = bool (*)(const std::string& value, CliOptions& options, std::string& error);

// A global option may stand before or after the command; the others must be listed in the
// command's row. Most setters fill error before they test the value, so error can hold text after
// a success and counts only when the setter returns false.
struct Option {
    const char* name;
    bool global;
    Setter set;
};

const Option kOptions[] = {
    {"--transport", true,
     [](const std::string& value, CliOptions& options, std::string& error) {
         error = "--transport takes usb or uart";
         // "serial" is a second word for uart: both pass this test and leave usb false.
         if (value != "usb" && value != "uart" && value != "serial") {
             return false;
         }
         options.usb = value == "usb";
         return true;
     }},
    {"--port", true,
     [](const std::string& value, CliOptions& options, std::string& error) {
         error = "--port takes a serial port index from 0 to " + std::to_string(kMaxPort);
         return parseUnsigned(value, kMaxPort, options.comport);
     }},
    {"--usb-serial", true,
     [](const std::string& value, CliOptions& options, std::string&) {
         // Any text is stored, an empty one too, so the optional still tells "given as empty" from
         // "not given".
         options.usbSerial = value;
         return true;
     }},
    {"--servos", true,
     [](const std::string& value, CliOptions& options, std::string& error) {
         error = "--servos takes a number from 1 to " + std::to_string(kMaxUsbServos) + " (1 to " +
                 std::to_string(kMaxSerialServos) + " over uart)";
         unsigned servos = 0;
         // The USB maximum applies here because --transport may come later on the line. "--servos
         // 40 --transport uart" passes this test and is refused by servoCount in commands.cpp,
         // which knows the transport.
         if (!parseUnsigned(value, kMaxUsbServos, servos) || servos == 0) {
             return false;
         }
         options.servos = servos;
         return true;
     }},
    {"--in", false,
     [](const std::string& value, CliOptions& options, std::string& error) {
         error = "--in takes milliseconds from 0 to " + std::to_string(kMaxDurationMs);
         // The number goes into a local first, so that options.inMs stays empty when the value is
         // refused.
         unsigned ms = 0;
         if (!parseUnsigned(value, kMaxDurationMs, ms)) {
             return false;
         }
         options.inMs = ms;
         return true;
     }},
    {"--easing", false,
     [](const std::string& value, CliOptions& options, std::string& error) {
         error = std::string("--easing takes one of ") + easingNames();
         // An unknown name gives an empty optional, which serves as the failure result as well.
         options.easing = easingFromName(value);
         return options.easing.has_value();
     }},
    {"--speed", false,
     [](const std::string& value, CliOptions& options, std::string& error) {
         error = "--speed takes a number from 0 to 254";
         unsigned speed = 0;
         // 255 is refused, and 254 fits a byte, so the cast below loses nothing.
         if (!parseUnsigned(value, 254, speed)) {
             return false;
         }
         options.speed = static_cast<std::uint8_t>(speed);
         return true;
     }},
    {"--rate", false,
     [](const std::string& value, CliOptions& options, std::string& error) {
         error = "--rate takes frames a second, more than 0 and at most 1000";
         double rate = 0;
         if (!parseRate(value, rate)) {
             return false;
         }
         options.rate = rate;
         return true;
     }},
    {"--wait-timeout", false,
     [](const std::string& value, CliOptions& options, std::string& error) {
         error = "--wait-timeout takes milliseconds from 0 to " + std::to_string(kMaxDurationMs);
         return parseUnsigned(value, kMaxDurationMs, options.waitTimeoutMs);
     }},
    {"--loop", false,
     [](const std::string& value, CliOptions& options, std::string& error) {
         error = "--loop takes a count from 0 (until stopped) to 1000000";
         unsigned loop = 0;
         // Zero is let through, unlike for --servos, because it means "until stopped". Stored as a
         // given value, it overrides the sequence's own count.
         if (!parseUnsigned(value, 1000000, loop)) {
             return false;
         }
         options.loop = loop;
         return true;
     }},
};

} // namespace

ParseResult parseOptions(int argc, const char* const* argv, CliOptions& options,
                         std::string& error) {
    options = CliOptions{};
    const CommandName* command = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' ||
            (arg[1] != '-' && arg != "-h" && arg != "-v")) {
            // A word: the command's name, then its arguments (a lone "-" and "-5" included).
            if (command == nullptr) {
                for (const CommandName& candidate : kCommands) {
                    if (arg == candidate.name) {
                        command = &candidate;
                    }
                }
                if (command == nullptr) {
                    error = "unknown command \"" + arg + "\": " + commandNames();
                    return ParseResult::Error;
                }
                options.command = command->command;
            } else {
                options.arguments.push_back(arg);
            }
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            return ParseResult::Help;
        }
        if (arg == "--version") {
            return ParseResult::Version;
        }
        if (arg == "-v" || arg == "--verbose") {
            options.verbose = true;
            continue;
        }
        if (arg == "--wait") {
            if (command == nullptr || !takes(*command, arg)) {
                error = command == nullptr ? arg + " belongs after the command"
                                           : arg + " is not an option of " + command->name;
                return ParseResult::Error;
            }
            options.wait = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        const std::size_t equals = arg.find('=');
        if (equals != std::string::npos) {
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
        if (!option->global) {
            if (command == nullptr) {
                error = arg + " belongs after the command";
                return ParseResult::Error;
            }
            if (!takes(*command, arg)) {
                error = arg + " is not an option of " + command->name;
                return ParseResult::Error;
            }
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return ParseResult::Error;
            }
            value = argv[++i];
        }
        if (!option->set(value, options, error)) {
            return ParseResult::Error;
        }
    }
    if (command == nullptr) {
        error = "no command: " + commandNames();
        return ParseResult::Error;
    }
    const std::size_t count = options.arguments.size();
    if (count < command->minWords || count > command->maxWords) {
        error = std::string("usage: ") + command->form;
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

std::string usage() {
    return "Usage: kinovex-motion [--transport usb|uart] [--port N] [--usb-serial PATTERN]\n"
           "                      [--servos N] [--verbose] COMMAND\n"
           "  move SERVO=ANGLE... [--in MS] [--easing NAME] [--speed S] [--rate HZ]\n"
           "  pose FILE NAME [--in MS] [--easing NAME]   go to a named pose\n"
           "  play FILE [SEQUENCE] [--loop N]            play a sequence (the only one, when\n"
           "                                             not named)\n"
           "  check FILE                                 check the file and summarise it;\n"
           "                                             touches no device\n"
           "  capture FILE POSE                          read the servos' targets into pose\n"
           "                                             POSE (the file is made if missing)\n"
           "  apply FILE [--in MS] [--easing NAME]       write the file's limits, then go to\n"
           "                                             its home pose in MS (default 2000)\n"
           "  upgrade FILE                               rewrite a version 1 file as version 2\n"
           "                                             (it plays the same frames)\n"
           "\n"
           "Timed moves for the Kinovex servo controller: every servo of a move starts and\n"
           "arrives together, in frames (one setServos each) sent on a fixed schedule.\n"
           "\n"
           "  --transport T        usb (the default) or uart (also: serial)\n"
           "  --port N             serial port index 0 to 15 for uart (default 0, \\\\.\\COM1)\n"
           "  --usb-serial PATTERN only a controller whose serial number matches PATTERN\n"
           "                       (sets KINOVEX_USB_SERIAL for the library)\n"
           "  --servos N           servos in every frame: 1 to 127, 1 to 31 over uart, where\n"
           "                       it must be the controller's own number (default: the file's\n"
           "                       \"servos\", else 5)\n"
           "  -v, --verbose        report the frames sent, the achieved rate and the lateness\n"
           "  --in MS              the move's time, 0 to 600000 ms (default 0: one frame;\n"
           "                       apply's 2000)\n"
           "  --easing NAME        linear (the default; a version 2 file's is trapezoid),\n"
           "                       ease-in, ease-out, ease-in-out, trapezoid or s-curve\n"
           "  --speed S            the speed byte of every frame, 0 to 254 (default 254)\n"
           "  --rate HZ            frames a second, up to 1000 (pose, play and apply too);\n"
           "                       default 50 over usb, and over uart what 9600 baud carries\n"
           "                       for the servo count (21.7 for 5 servos)\n"
           "  --loop N             times to play the sequence, 0 until stopped (default: the\n"
           "                       sequence's \"loop\")\n"
           "  --wait               after the last frame, wait until the controller reports\n"
           "                       its servos at rest (move, pose, play and apply)\n"
           "  --wait-timeout MS    how long --wait waits, 0 to 600000 ms (default 10000);\n"
           "                       still moving then: exit status 2\n"
           "  -h, --help           show this text\n"
           "  --version            show the version\n"
           "\n"
           "Exit status: 0 done, 1 bad command line, refused file or a target outside its\n"
           "servo's limits (nothing sent), 2 device failure, 130 or 143 stopped by SIGINT or\n"
           "SIGTERM (the servos hold the last frame, at the speeds read at the start).\n";
}

} // namespace kinovex::motion
