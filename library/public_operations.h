#ifndef KINOVEX_PUBLIC_OPERATIONS_H
#define KINOVEX_PUBLIC_OPERATIONS_H

// The nine public operations: transport selection, the range tests of the setters, and dispatch
// to the transport variant of the same name. No device is opened and no value converted here.
// The exported functions of the same names (KinovexLib.h) take the library lock and call these,
// which never lock.

#include "kinovex_types.h"
#include "library_lock.h"

#include <cstdint>

// The selected transport, exported as data: 0 USB, 1 serial line, anything else none.
extern "C" {
KINOVEX_DATA extern std::uint8_t usedInterface;
}

namespace kinovex::ops {

// Each with the library lock held (by its exported function).
void setUSB() KINOVEX_REQUIRES(libraryLock);
void setUART(std::uint8_t comport) KINOVEX_REQUIRES(libraryLock);
std::uint8_t setServo(std::uint8_t servoNr, std::uint8_t servo, std::uint8_t servoSpeed)
    KINOVEX_REQUIRES(libraryLock);
std::uint8_t getServo(std::uint8_t servoNr, std::uint8_t* servo, std::uint8_t* servoSpeed)
    KINOVEX_REQUIRES(libraryLock);
std::uint8_t setServos(std::uint8_t* servoValues, std::uint8_t* servoSpeeds,
                       std::uint8_t numberOfServos) KINOVEX_REQUIRES(libraryLock);
std::uint8_t getServos(std::uint8_t* servoValues, std::uint8_t* servoSpeeds,
                       std::uint8_t numberOfServos) KINOVEX_REQUIRES(libraryLock);
std::uint8_t setConfigServo(std::uint8_t servoNr, std::uint8_t servo, std::uint8_t servoSpeed)
    KINOVEX_REQUIRES(libraryLock);
std::uint8_t getConfigServo(std::uint8_t servoNr, std::uint8_t* servo, std::uint8_t* servoSpeed)
    KINOVEX_REQUIRES(libraryLock);
std::uint8_t isNotInMotion(std::uint8_t* isNotInMotionBool) KINOVEX_REQUIRES(libraryLock);

} // namespace kinovex::ops

#endif
