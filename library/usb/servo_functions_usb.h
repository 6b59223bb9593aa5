#ifndef KINOVEX_SERVO_FUNCTIONS_USB_H
#define KINOVEX_SERVO_FUNCTIONS_USB_H

// USB variant of the seven device operations: one vendor control transfer per call. The exported
// functions of the same names (exported.h) take the library lock and call these, which never lock.
// The same operations run on a controller kept open (libkinovex-ext's kinovex_usb_*): the
// ...On functions take a Link, and the library's own pass an empty one, which opens and closes
// the controller around every request.

#include "usb/libusb0.h"

#include <cstdint>

namespace kinovex::usb {

// Where a request goes: with no handle, to the controller found anew for the request (the
// environment's serial pattern), opened and closed around it; with one, to that open handle. A
// kept-open handle also gives `gone`: set when the device answered "no such device", after which
// nothing more is tried on it (a controller plugged in again is a new device), and the request
// returns SERVO_ERR_OPEN.
struct Link {
    usb_dev_handle* handle = nullptr;
    bool* gone = nullptr;
};

// Up to 30 walks of the buses, 20 ms apart, for the first controller whose serial number matches
// serialPattern (null: any).
std::uint8_t openController(const char* serialPattern, usb_dev_handle** handle);

std::uint8_t setServoOn(Link link, std::uint8_t servoNr, std::uint8_t servoIn,
                        std::uint8_t servoSpeedIn);
std::uint8_t getServoOn(Link link, std::uint8_t servoNr, std::uint8_t* servo,
                        std::uint8_t* servoSpeed);
std::uint8_t setServosOn(Link link, const std::uint8_t* servoValues,
                         const std::uint8_t* servoSpeeds, std::uint8_t numberOfServos);
std::uint8_t getServosOn(Link link, std::uint8_t* servoValues, std::uint8_t* servoSpeeds,
                         std::uint8_t numberOfServos);
std::uint8_t setConfigServoOn(Link link, std::uint8_t servoNr, std::uint8_t servoMin,
                              std::uint8_t servoMax);
std::uint8_t getConfigServoOn(Link link, std::uint8_t servoNr, std::uint8_t* servoMin,
                              std::uint8_t* servoMax);
std::uint8_t isNotInMotionOn(Link link, std::uint8_t* isNotInMotionBool);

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
