/*
 * Routes each servo call to the USB or the serial variant by reading usedInterface at the moment
 * of the call. The setters test their values first, so a refused value returns before any
 * transport is looked at, while the getters go straight to dispatch. The transport's own code
 * comes back to the caller as it is.
 */
#include "public_operations.h"

#include "serial/servo_functions_uart.h"
#include "servo_functions_general.h"
#include "usb/servo_functions_usb.h"

extern "C" {
// Zero is kInterfaceUsb, so a program that never selects a transport talks over USB.
std::uint8_t usedInterface = 0;
}

namespace kinovex::ops {

namespace {

using general::allAccepted;
using general::bothAccepted;

constexpr std::uint8_t kInterfaceUsb = 0;
constexpr std::uint8_t kInterfaceUart = 1;

// Calls the variant of the selected transport with the caller's arguments, unchanged, and returns
// its code; any other value in usedInterface reaches no device.
template <typename... Args>
std::uint8_t dispatch(std::uint8_t (*usb)(Args...), std::uint8_t (*uart)(Args...), Args... args) {
    // Exported data can hold any byte: after a caller stores 2, every dispatched call returns
    // SERVO_ERR_INTERFACE until a valid value is set.
    switch (usedInterface) {
    case kInterfaceUsb:
        return usb(args...);
    case kInterfaceUart:
        return uart(args...);
    default:
        return SERVO_ERR_INTERFACE;
    }
}

} // namespace

void setUSB() {
    usedInterface = kInterfaceUsb;
}

void setUART(std::uint8_t comport) {
    usedInterface = kInterfaceUart;
    // Only the serial side keeps the port number; a later setUSB leaves it untouched.
    uart::setComport(comport);
}

std::uint8_t setServo(std::uint8_t servoNr, std::uint8_t servo, std::uint8_t servoSpeed) {
    // The range test wins over the interface test: a refused speed with usedInterface at 2 gives
    // SERVO_ERR_RANGE.
    if (!bothAccepted(servo, servoSpeed)) {
        return SERVO_ERR_RANGE;
    }
    return dispatch(usb::setServo_usb, uart::setServo_uart, servoNr, servo, servoSpeed);
}

std::uint8_t getServo(std::uint8_t servoNr, std::uint8_t* servo, std::uint8_t* servoSpeed) {
    return dispatch(usb::getServo_usb, uart::getServo_uart, servoNr, servo, servoSpeed);
}

std::uint8_t setServos(std::uint8_t* servoValues, std::uint8_t* servoSpeeds,
                       std::uint8_t numberOfServos) {
    // One refusal stops the whole call, so no part of the set reaches a device.
    if (!allAccepted(servoValues, servoSpeeds, numberOfServos)) {
        return SERVO_ERR_RANGE;
    }
    return dispatch(usb::setServos_usb, uart::setServos_uart, servoValues, servoSpeeds,
                    numberOfServos);
}

std::uint8_t getServos(std::uint8_t* servoValues, std::uint8_t* servoSpeeds,
                       std::uint8_t numberOfServos) {
    return dispatch(usb::getServos_usb, uart::getServos_uart, servoValues, servoSpeeds,
                    numberOfServos);
}

std::uint8_t setConfigServo(std::uint8_t servoNr, std::uint8_t servo, std::uint8_t servoSpeed) {
    if (!bothAccepted(servo, servoSpeed)) {
        return SERVO_ERR_RANGE;
    }
    return dispatch(usb::setConfigServo_usb, uart::setConfigServo_uart, servoNr, servo, servoSpeed);
}

std::uint8_t getConfigServo(std::uint8_t servoNr, std::uint8_t* servo, std::uint8_t* servoSpeed) {
    return dispatch(usb::getConfigServo_usb, uart::getConfigServo_uart, servoNr, servo, servoSpeed);
}

std::uint8_t isNotInMotion(std::uint8_t* isNotInMotionBool) {
    return dispatch(usb::isNotInMotion_usb, uart::isNotInMotion_uart, isNotInMotionBool);
}

} // namespace kinovex::ops
