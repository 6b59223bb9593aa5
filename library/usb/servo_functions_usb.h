#ifndef KINOVEX_SERVO_FUNCTIONS_USB_H
#define KINOVEX_SERVO_FUNCTIONS_USB_H

// USB variant of the seven device operations: one vendor control transfer per call. The exported
// functions of the same names (exported.h) take the library lock and call these, which never lock.

#include "usb/libusb0.h"

#include <cstdint>

namespace kinovex::usb {

std::uint8_t openDevice_usb(usb_dev_handle** handle);
std::uint8_t writeToController_usb(std::uint8_t* buffer, std::uint8_t bufferSize,
                                   std::uint8_t command, std::uint8_t extrabyteOne,
                                   std::uint8_t extrabyteTwo);
std::uint8_t readFromController_usb(std::uint8_t* buffer, std::uint8_t bufferSize,
                                    std::uint8_t command, std::uint8_t extrabyteOne,
                                    std::uint8_t extrabyteTwo);

std::uint8_t setServo_usb(std::uint8_t servoNr, std::uint8_t servoIn, std::uint8_t servoSpeedIn);
std::uint8_t getServo_usb(std::uint8_t servoNr, std::uint8_t* servo, std::uint8_t* servoSpeed);
std::uint8_t setServos_usb(std::uint8_t* servoValues, std::uint8_t* servoSpeeds,
                           std::uint8_t numberOfServos);
std::uint8_t getServos_usb(std::uint8_t* servoValues, std::uint8_t* servoSpeeds,
                           std::uint8_t numberOfServos);
std::uint8_t setConfigServo_usb(std::uint8_t servoNr, std::uint8_t servoMin, std::uint8_t servoMax);
std::uint8_t getConfigServo_usb(std::uint8_t servoNr, std::uint8_t* servoMin,
                                std::uint8_t* servoMax);
std::uint8_t isNotInMotion_usb(std::uint8_t* isNotInMotionBool);

} // namespace kinovex::usb

#endif
