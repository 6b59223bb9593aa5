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

bool isCommand(int argc, char** argv, const char* word, int minimumArgc) {
    return argc >= minimumArgc && std::strcmp(argv[2], word) == 0;
}

void printUsage() {
    // The first two texts share one line on purpose; getOne, getAll and getConf show the
    // parameter lists of their setters.
    std::printf("Wrong Syntax! Usage:");
    std::printf("KinovexCommand [interface] [command] [commandparameters]\n");
    std::printf("[interface]:\tusb or uart\n");
    std::printf("[command]:\t\n");
    std::printf("%s%s%s", "setOne", " [servo nr] [servo angle] [servo speed]", "\n");
    std::printf("%s%s%s", "getOne", " [servo nr] [servo angle] [servo speed]", "\n");
    std::printf("%s%s%s", "setAll",
                " [servo angle 1] ... [servo angle 5] [servo speed 1] ... [servo speed 5]", "\n");
    std::printf("%s%s%s", "getAll",
                " [servo angle 1] ... [servo angle 5] [servo speed 1] ... [servo speed 5]", "\n");
    std::printf("%s%s%s", "setConf", " [servo nr] [servo angle] [servo speed]", "\n");
    std::printf("set the minima and maxima for the angle of one servo\n");
    std::printf("%s%s%s", "getConf", " [servo nr] [servo angle] [servo speed]", "\n");
    std::printf("return the minima and maxima for the angle of one servo\n");
    std::printf("%s%s", "noMotion", "\n");
    std::printf("Return if all servos in idle or in motion\n");
    std::printf("\n");
    std::printf(
        "[servo nr] counting starts with 0 and [servo angle]/[servo speed] must be between 0 "
        "and 254 \n");
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    uint8_t servoValues[kServoCount] = {0, 0, 0, 0, 0};
    uint8_t servoSpeeds[kServoCount] = {0, 0, 0, 0, 0};
    uint8_t servoNr = 0; // also receives the at-rest flag of "noMotion"
    uint8_t servoValue = 0;
    uint8_t servoSpeed = 0;

    // The transport is selected before the command word is looked at.
    if (argc > 1 && std::strcmp(argv[1], "uart") == 0) {
        setUART(0);
    } else if (argc > 1 && std::strcmp(argv[1], "usb") == 0) {
        setUSB();
    } else {
        return 1;
    }

    if (isCommand(argc, argv, "setAll", 13)) {
        for (int i = 0; i < kServoCount; ++i) {
            servoValues[i] = toByte(argv[3 + i]);
        }
        for (int i = 0; i < kServoCount; ++i) {
            servoSpeeds[i] = toByte(argv[3 + kServoCount + i]);
        }
        if (setServos(servoValues, servoSpeeds, kServoCount) == 0) {
            std::printf("Success Write Device");
        } else {
            std::printf("\nError Write Device");
        }
    } else if (isCommand(argc, argv, "getAll", 3)) {
        if (getServos(servoValues, servoSpeeds, kServoCount) == 0) {
            std::printf("Success Read Device");
            for (int i = 0; i < kServoCount; ++i) {
                std::printf("\n#%d: Value: %d Speed: %d", i + 1, servoValues[i], servoSpeeds[i]);
            }
        } else {
            std::printf("\nError Read Device");
        }
    } else if (isCommand(argc, argv, "getOne", 4)) {
        servoNr = toByte(argv[3]);
        if (getServo(servoNr, &servoValue, &servoSpeed) == 0) {
            std::printf("\nSuccess Read Device");
            std::printf("\nValue: %d", servoValue);
            std::printf("\nSpeed: %d", servoSpeed);
        } else {
            std::printf("\nError Read Device");
        }
    } else if (isCommand(argc, argv, "setOne", 6)) {
        servoNr = toByte(argv[3]);
        servoValue = toByte(argv[4]);
        servoSpeed = toByte(argv[5]);
        if (setServo(servoNr, servoValue, servoSpeed) == 0) {
            std::printf("\nSuccess Write Device");
        } else {
            std::printf("\nError Write Device");
        }
    } else if (isCommand(argc, argv, "setConf", 6)) {
        servoNr = toByte(argv[3]);
        servoValue = toByte(argv[4]);
        servoSpeed = toByte(argv[5]);
        if (setConfigServo(servoNr, servoValue, servoSpeed) == 0) {
            std::printf("\nSuccess Write Device Config");
        } else {
            std::printf("\nError Write Device");
        }
    } else if (isCommand(argc, argv, "getConf", 4)) {
        servoNr = toByte(argv[3]);
        if (getConfigServo(servoNr, &servoValue, &servoSpeed) == 0) {
            std::printf("\nSuccess Read Device");
            std::printf("\nMin: %d", servoValue);
            std::printf("\nMax: %d", servoSpeed);
        } else {
            std::printf("\nError Read Device");
        }
    } else if (isCommand(argc, argv, "noMotion", 3)) {
        if (isNotInMotion(&servoNr) == 0) {
            std::printf("Success Read Device");
            std::printf("\nServo not in Motion: %d", servoNr);
        } else {
            std::printf("\nError Read Device");
        }
    } else {
        printUsage();
        return 1;
    }

    std::printf("\n");
    return 0;
}
