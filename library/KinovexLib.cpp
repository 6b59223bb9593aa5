// The public operations: transport selection, the range tests of the setters, and dispatch to the
// transport variant of the same name. No device is opened and no value converted here.

#include "KinovexLib.h"
#include "library_lock.h"

#include "serial/servo_functions_uart.h"
#include "servo_functions_general.h"
#include "usb/servo_functions_usb.h"

namespace {

constexpr uint8_t kInterfaceUsb = 0;
constexpr uint8_t kInterfaceUart = 1;

// Calls the variant of the selected transport with the caller's arguments, unchanged, and returns
// its code; any other value in usedInterface reaches no device.
template <typename... Args>
uint8_t dispatch(uint8_t (*usb)(Args...), uint8_t (*uart)(Args...), Args... args) {
    switch (usedInterface) {
    case kInterfaceUsb:
        return usb(args...);
    case kInterfaceUart:
        return uart(args...);
    default:
        return SERVO_ERR_INTERFACE;
    }
}

bool bothAccepted(uint8_t first, uint8_t second) {
    return checkValueRange(first) != 0 && checkValueRange(second) != 0;
}

} // namespace

extern "C" {

uint8_t usedInterface = kInterfaceUsb;

void setUSB(void) {
    const kinovex::LibraryLock lock;
    usedInterface = kInterfaceUsb;
}

void setUART(uint8_t comport) {
    const kinovex::LibraryLock lock;
    usedInterface = kInterfaceUart;
    setComport(comport);
}

uint8_t setServo(uint8_t servoNr, uint8_t servo, uint8_t servoSpeed) {
    const kinovex::LibraryLock lock;
    if (!bothAccepted(servo, servoSpeed)) {
        return SERVO_ERR_RANGE;
    }
    return dispatch(setServo_usb, setServo_uart, servoNr, servo, servoSpeed);
}

uint8_t getServo(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed) {
    const kinovex::LibraryLock lock;
    return dispatch(getServo_usb, getServo_uart, servoNr, servo, servoSpeed);
}

uint8_t setServos(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos) {
    const kinovex::LibraryLock lock;
    // Element by element, angle before speed: nothing past the first refused byte is read.
    for (unsigned i = 0; i < numberOfServos; ++i) {
        if (checkValueRange(servoValues[i]) == 0 || checkValueRange(servoSpeeds[i]) == 0) {
            return SERVO_ERR_RANGE;
        }
    }
    return dispatch(setServos_usb, setServos_uart, servoValues, servoSpeeds, numberOfServos);
}

uint8_t getServos(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos) {
    const kinovex::LibraryLock lock;
    return dispatch(getServos_usb, getServos_uart, servoValues, servoSpeeds, numberOfServos);
}

uint8_t setConfigServo(uint8_t servoNr, uint8_t servo, uint8_t servoSpeed) {
    const kinovex::LibraryLock lock;
    if (!bothAccepted(servo, servoSpeed)) {
        return SERVO_ERR_RANGE;
    }
    return dispatch(setConfigServo_usb, setConfigServo_uart, servoNr, servo, servoSpeed);
}

uint8_t getConfigServo(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed) {
    const kinovex::LibraryLock lock;
    return dispatch(getConfigServo_usb, getConfigServo_uart, servoNr, servo, servoSpeed);
}

uint8_t isNotInMotion(uint8_t* isNotInMotionBool) {
    const kinovex::LibraryLock lock;
    return dispatch(isNotInMotion_usb, isNotInMotion_uart, isNotInMotionBool);
}

} // extern "C"
