// KinovexCommand's command line: one library call, its outcome on standard output.
// The outcome's texts go to standard output; standard error gets one line that says why when a
// number argument is malformed or the library reports a failure, and the exit status tells the
// three apart: 0 the command was carried out, 1 a malformed command line, 2 the library failed.

#include "command_line.h"

#include "KinovexLib.h"
#include "number_argument.h"
#include "usb/serial_pattern.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using kinovex::tool::parseNumberArgument;
using kinovex::tool::quotedArgument;

constexpr int kServoCount = 5;
constexpr int kMaxNumbers = 2 * kServoCount;
constexpr int kFirstNumber = 3; // program name, interface word, command word

// Exit statuses.
constexpr int kCarriedOut = 0;
constexpr int kMalformed = 1;
constexpr int kFailed = 2;

// What a command reads from its arguments and what the library hands back.
struct Values {
    uint8_t numbers[kMaxNumbers] = {}; // the command's number arguments, in order
    uint8_t servoNr = 0;
    uint8_t atRest = 0; // "noMotion"'s flag
    uint8_t value = 0;
    uint8_t speed = 0;
    uint8_t values[kServoCount] = {};
    uint8_t speeds[kServoCount] = {};
};

// numbers: five angles, then five speeds.
uint8_t runSetAll(Values& v) {
    for (int i = 0; i < kServoCount; ++i) {
        v.values[i] = v.numbers[i];
        v.speeds[i] = v.numbers[kServoCount + i];
    }
    return setServos(v.values, v.speeds, kServoCount);
}
uint8_t runGetAll(Values& v) {
    return getServos(v.values, v.speeds, kServoCount);
}
// setOne and setConf: the servo number and two values (angle and speed, or minimum and maximum).
template <uint8_t (*set)(uint8_t, uint8_t, uint8_t)> uint8_t runSetter(Values& v) {
    v.servoNr = v.numbers[0];
    v.value = v.numbers[1];
    v.speed = v.numbers[2];
    return set(v.servoNr, v.value, v.speed);
}
// getOne and getConf: the servo number; the two values come back.
template <uint8_t (*get)(uint8_t, uint8_t*, uint8_t*)> uint8_t runGetter(Values& v) {
    v.servoNr = v.numbers[0];
    return get(v.servoNr, &v.value, &v.speed);
}
uint8_t runNoMotion(Values& v) {
    return isNotInMotion(&v.atRest);
}

// What follows the success text of the getters.
void printAll(const Values& v) {
    for (int i = 0; i < kServoCount; ++i) {
        std::printf("\n#%d: Value: %d Speed: %d", i + 1, v.values[i], v.speeds[i]);
    }
}
void printOne(const Values& v) {
    std::printf("\nValue: %d", v.value);
    std::printf("\nSpeed: %d", v.speed);
}
void printConf(const Values& v) {
    std::printf("\nMin: %d", v.value);
    std::printf("\nMax: %d", v.speed);
}
void printAtRest(const Values& v) {
    std::printf("\nServo not in Motion: %d", v.atRest);
}

struct Command {
    const char* word;
    int numbers;             // number arguments after the word; more arguments are ignored
    const char* parameters;  // as the usage text shows them
    const char* explanation; // the usage text's line below, or nullptr
    uint8_t (*run)(Values& v);
    const char* success;
    void (*report)(const Values& v); // printed after the success text, or nullptr
    const char* failure;
    const char* synopsis; // --help's arguments, one word per number
    const char* does;     // --help's line for it
};

// In the order of the usage text. getOne, getAll and getConf show the parameter lists of their
// setters.
constexpr const char* kOne = " [servo nr] [servo angle] [servo speed]";
constexpr const char* kAll =
    " [servo angle 1] ... [servo angle 5] [servo speed 1] ... [servo speed 5]";
constexpr const char* kWriteError = "\nError Write Device";
constexpr const char* kReadError = "\nError Read Device";

// clang-format off
constexpr Command kCommands[] = {
    // word       numbers parameters explanation
    //      run                        success                          report       failure
    //      synopsis, does
    {"setOne",    3,      kOne,      nullptr,
            runSetter<setServo>,       "\nSuccess Write Device",        nullptr,     kWriteError,
            "SERVO ANGLE SPEED", "move one servo to ANGLE at SPEED"},
    {"getOne",    1,      kOne,      nullptr,
            runGetter<getServo>,       "\nSuccess Read Device",         printOne,    kReadError,
            "SERVO", "read one servo's target angle and its speed"},
    {"setAll",    10,     kAll,      nullptr,
            runSetAll,                 "Success Write Device",          nullptr,     kWriteError,
            "ANGLE0 ANGLE1 ANGLE2 ANGLE3 ANGLE4 SPEED0 SPEED1 SPEED2 SPEED3 SPEED4",
            "move servos 0 to 4 at once: five angles, then five speeds"},
    {"getAll",    0,      kAll,      nullptr,
            runGetAll,                 "Success Read Device",           printAll,    kReadError,
            "", "read servos 0 to 4 (shown as #1 to #5)"},
    {"setConf",   3,      kOne,      "set the minima and maxima for the angle of one servo",
            runSetter<setConfigServo>, "\nSuccess Write Device Config", nullptr,     kWriteError,
            "SERVO MIN MAX", "keep one servo's angle from MIN to MAX"},
    {"getConf",   1,      kOne,      "return the minima and maxima for the angle of one servo",
            runGetter<getConfigServo>, "\nSuccess Read Device",         printConf,   kReadError,
            "SERVO", "read one servo's angle limits"},
    {"noMotion",  0,      "",        "Return if all servos in idle or in motion",
            runNoMotion,               "Success Read Device",           printAtRest, kReadError,
            "", "1 when no servo moves, 0 while one does"},
};
// clang-format on

// The cause of a failed operation, in words, by result code.
struct Reason {
    uint8_t code;
    const char* usb;
    const char* serial;
};
// clang-format off
constexpr Reason kReasons[] = {
    {SERVO_ERR_OPEN,
     "controller not found: no Kinovex controller on USB could be opened (KINOVEX_DEBUG=1 tells why)",
     "controller not found: the serial port could not be opened (KINOVEX_DEBUG=1 tells why)"},
    {SERVO_ERR_READ,
     "no answer: the controller sent no valid reply",
     "no answer: the controller sent no valid reply within 1000 ms"},
    {SERVO_ERR_WRITE,
     "not taken: the controller did not take the command",
     "not taken: the command was not sent in full or not acknowledged"},
    {SERVO_ERR_RANGE,
     "value refused: 255 is not an angle, speed or limit (0 to 254)",
     "value refused: 255 is not an angle, speed or limit (0 to 254)"},
    {SERVO_ERR_INTERFACE,
     "no interface: neither USB nor the serial line is selected",
     "no interface: neither USB nor the serial line is selected"},
};
// clang-format on

// A servo the controller does not have fails as a silent or refusing controller would, so the
// reason of a failed read or write names that cause too. Only from what the command was: asking
// the controller anything more would make one command line two library calls.
std::string servoHint(const Command& command, const Values& v, uint8_t code) {
    if (code != SERVO_ERR_READ && code != SERVO_ERR_WRITE) {
        return "";
    }
    if (command.parameters == kOne && v.servoNr > 0) {
        return " (or servo " + std::to_string(v.servoNr) +
               " is beyond the controller's servos: they count from 0)";
    }
    if (command.parameters == kAll) {
        return " (or the controller has fewer than " + std::to_string(kServoCount) + " servos)";
    }
    return "";
}

// setConf with a minimum above the maximum is sent as given (the program tests no value), and
// the controller refuses it: the reason says why.
bool explainedByArguments(const Command& command, const Values& v, uint8_t code) {
    if ((code != SERVO_ERR_READ && code != SERVO_ERR_WRITE) ||
        std::strcmp(command.word, "setConf") != 0 || v.value <= v.speed) {
        return false;
    }
    std::fprintf(stderr,
                 "KinovexCommand: %s: the minimum %d is above the maximum %d (setConf SERVO MIN "
                 "MAX)\n",
                 code == SERVO_ERR_READ ? "no answer" : "not taken", v.value, v.speed);
    return true;
}

void printReason(uint8_t code, bool serial, const std::string& hint) {
    const char* pattern = kinovex::usb::serialPatternFromEnvironment();
    if (code == SERVO_ERR_OPEN && !serial && pattern != nullptr) {
        std::fprintf(stderr,
                     "KinovexCommand: controller not found: no Kinovex controller on USB with a "
                     "serial number matching \"%s\" (KINOVEX_USB_SERIAL) could be opened "
                     "(KINOVEX_DEBUG=1 tells why)\n",
                     quotedArgument(pattern).c_str());
        return;
    }
    for (const Reason& r : kReasons) {
        if (r.code == code) {
            std::fprintf(stderr, "KinovexCommand: %s%s\n", serial ? r.serial : r.usb, hint.c_str());
            return;
        }
    }
    std::fprintf(stderr, "KinovexCommand: the library failed with result code %d\n", code);
}

void printUsage() {
    // The first two texts share one line on purpose.
    std::printf("Wrong Syntax! Usage:");
    std::printf("KinovexCommand [interface] [command] [commandparameters]\n");
    std::printf("[interface]:\tusb or uart\n");
    std::printf("[command]:\t\n");
    for (const Command& c : kCommands) {
        std::printf("%s%s%s", c.word, c.parameters, "\n");
        if (c.explanation != nullptr) {
            std::printf("%s\n", c.explanation);
        }
    }
    std::printf("\n");
    std::printf(
        "[servo nr] counting starts with 0 and [servo angle]/[servo speed] must be between 0 "
        "and 254 \n");
    std::printf("\n");
}

// --help: what each command takes, one word per number, and what it does. The usage text above
// is the one the wrong syntax has always printed, parameter lists of the setters included.
void printHelp() {
    std::printf("Usage: KinovexCommand usb|uart COMMAND [NUMBER...]\n"
                "       KinovexCommand --help|-h|--version\n"
                "\n"
                "One command, one operation of the controller; the outcome on standard output.\n"
                "  usb    the controller on USB\n"
                "  uart   the first serial port, \\\\.\\COM1 (on Linux the path in KINOVEX_COM1,\n"
                "         else /dev/ttyS0)\n"
                "\n"
                "Commands:\n");
    for (const Command& c : kCommands) {
        const int width = static_cast<int>(std::strlen(c.word) + std::strlen(c.synopsis)) + 1;
        if (width <= 26) {
            std::printf("  %s %s%*s  %s\n", c.word, c.synopsis, 26 - width, "", c.does);
        } else {
            std::printf("  %s %s\n  %28s%s\n", c.word, c.synopsis, "", c.does);
        }
    }
    std::printf("\n"
                "SERVO counts from 0; ANGLE, SPEED, MIN and MAX run from 0 to 254 (SPEED 0 is the\n"
                "slowest). Every NUMBER is plain decimal digits.\n"
                "Exit status: 0 carried out, 1 a malformed command line (the usage text),\n"
                "2 the operation failed (the reason on standard error).\n"
                "KINOVEX_USB_SERIAL picks a USB controller by its serial number; KINOVEX_DEBUG=1\n"
                "shows the library's trace on standard error.\n");
}

// The row for the command word, when the command line is long enough for it.
const Command* findCommand(int argc, char** argv) {
    for (const Command& c : kCommands) {
        if (argc >= kFirstNumber + c.numbers && std::strcmp(argv[2], c.word) == 0) {
            return &c;
        }
    }
    return nullptr;
}

// Reads every number of the command before anything is sent; the first malformed one is named.
bool readNumbers(const Command& command, char** argv, Values& values) {
    for (int i = 0; i < command.numbers; ++i) {
        const char* text = argv[kFirstNumber + i];
        if (!parseNumberArgument(text, values.numbers[i])) {
            std::fprintf(stderr, "KinovexCommand: \"%s\" is not a number from 0 to 255\n",
                         quotedArgument(text).c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int kinovex::tool::runCommandLine(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        printHelp();
        return kCarriedOut;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("KinovexCommand %d.%d.%d\n", KINOVEX_VERSION_MAJOR, KINOVEX_VERSION_MINOR,
                    KINOVEX_VERSION_PATCH);
        return kCarriedOut;
    }

    // The transport is selected before the command word is looked at.
    bool serial = false;
    if (argc > 1 && std::strcmp(argv[1], "uart") == 0) {
        setUART(0);
        serial = true;
    } else if (argc > 1 && std::strcmp(argv[1], "usb") == 0) {
        setUSB();
    } else {
        return kMalformed;
    }

    const Command* command = findCommand(argc, argv);
    Values values;
    if (command == nullptr || !readNumbers(*command, argv, values)) {
        printUsage();
        return kMalformed;
    }
    const uint8_t code = command->run(values);
    if (code == SERVO_OK) {
        std::printf("%s", command->success);
        if (command->report != nullptr) {
            command->report(values);
        }
    } else {
        std::printf("%s", command->failure);
    }
    std::printf("\n");
    if (code != SERVO_OK) {
        // After the output, so that a terminal shows the reason below it.
        std::fflush(stdout);
        if (!explainedByArguments(*command, values, code)) {
            printReason(code, serial, servoHint(*command, values, code));
        }
        return kFailed;
    }
    return kCarriedOut;
}
