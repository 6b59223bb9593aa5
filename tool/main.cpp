// KinovexCommand: one command line, one library call, its outcome on standard output.
// Everything is printed with printf to standard output; the program never writes to stderr.

#include "KinovexLib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kServoCount = 5;

// Base 10, no end pointer, low 8 bits: leading blanks and a sign are accepted, text without
// digits gives 0, and no error is ever reported; the library refuses 255 itself.
uint8_t toByte(const char* text) {
    return static_cast<uint8_t>(std::strtol(text, nullptr, 10));
}

// What a command reads from its arguments and what the library hands back.
struct Values {
    uint8_t servoNr = 0; // also receives the at-rest flag of "noMotion"
    uint8_t value = 0;
    uint8_t speed = 0;
    uint8_t values[kServoCount] = {};
    uint8_t speeds[kServoCount] = {};
};

// argv[3] onwards: the command's numbers.
uint8_t runSetAll(char** argv, Values& v) {
    for (int i = 0; i < kServoCount; ++i) {
        v.values[i] = toByte(argv[3 + i]);
    }
    for (int i = 0; i < kServoCount; ++i) {
        v.speeds[i] = toByte(argv[3 + kServoCount + i]);
    }
    return setServos(v.values, v.speeds, kServoCount);
}
uint8_t runGetAll(char**, Values& v) {
    return getServos(v.values, v.speeds, kServoCount);
}
// setOne and setConf: the servo number and two values (angle and speed, or minimum and maximum).
template <uint8_t (*set)(uint8_t, uint8_t, uint8_t)> uint8_t runSetter(char** argv, Values& v) {
    v.servoNr = toByte(argv[3]);
    v.value = toByte(argv[4]);
    v.speed = toByte(argv[5]);
    return set(v.servoNr, v.value, v.speed);
}
// getOne and getConf: the servo number; the two values come back.
template <uint8_t (*get)(uint8_t, uint8_t*, uint8_t*)> uint8_t runGetter(char** argv, Values& v) {
    v.servoNr = toByte(argv[3]);
    return get(v.servoNr, &v.value, &v.speed);
}
uint8_t runNoMotion(char**, Values& v) {
    return isNotInMotion(&v.servoNr);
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
    std::printf("\nServo not in Motion: %d", v.servoNr);
}

struct Command {
    const char* word;
    int minimumArgc;         // program name, interface and word included
    const char* parameters;  // as the usage text shows them
    const char* explanation; // the usage text's line below, or nullptr
    uint8_t (*run)(char** argv, Values& v);
    const char* success;
    void (*report)(const Values& v); // printed after the success text, or nullptr
    const char* failure;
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
    // word       argc parameters explanation
    //      run                        success                          report       failure
    {"setOne",    6,   kOne,      nullptr,
            runSetter<setServo>,       "\nSuccess Write Device",        nullptr,     kWriteError},
    {"getOne",    4,   kOne,      nullptr,
            runGetter<getServo>,       "\nSuccess Read Device",         printOne,    kReadError},
    {"setAll",    13,  kAll,      nullptr,
            runSetAll,                 "Success Write Device",          nullptr,     kWriteError},
    {"getAll",    3,   kAll,      nullptr,
            runGetAll,                 "Success Read Device",           printAll,    kReadError},
    {"setConf",   6,   kOne,      "set the minima and maxima for the angle of one servo",
            runSetter<setConfigServo>, "\nSuccess Write Device Config", nullptr,     kWriteError},
    {"getConf",   4,   kOne,      "return the minima and maxima for the angle of one servo",
            runGetter<getConfigServo>, "\nSuccess Read Device",         printConf,   kReadError},
    {"noMotion",  3,   "",        "Return if all servos in idle or in motion",
            runNoMotion,               "Success Read Device",           printAtRest, kReadError},
};
// clang-format on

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

// The row for the command word, when the command line is long enough for it.
const Command* findCommand(int argc, char** argv) {
    for (const Command& c : kCommands) {
        if (argc >= c.minimumArgc && std::strcmp(argv[2], c.word) == 0) {
            return &c;
        }
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    // The transport is selected before the command word is looked at.
    if (argc > 1 && std::strcmp(argv[1], "uart") == 0) {
        setUART(0);
    } else if (argc > 1 && std::strcmp(argv[1], "usb") == 0) {
        setUSB();
    } else {
        return 1;
    }

    const Command* command = findCommand(argc, argv);
    if (command == nullptr) {
        printUsage();
        return 1;
    }
    Values values;
    if (command->run(argv, values) == SERVO_OK) {
        std::printf("%s", command->success);
        if (command->report != nullptr) {
            command->report(values);
        }
    } else {
        std::printf("%s", command->failure);
    }
    std::printf("\n");
    return 0;
}
