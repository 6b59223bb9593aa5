#ifndef KINOVEX_SERVO_FUNCTIONS_USB_H
#define KINOVEX_SERVO_FUNCTIONS_USB_H

/* USB variant of the seven device operations: one vendor control transfer per call. */

#include "kinovex_export.h"

#include "usb/libusb0.h"
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

KINOVEX_API uint8_t openDevice_usb(usb_dev_handle** handle);
KINOVEX_API uint8_t writeToController_usb(uint8_t* buffer, uint8_t bufferSize, uint8_t command,
                                          uint8_t extrabyteOne, uint8_t extrabyteTwo);
KINOVEX_API uint8_t readFromController_usb(uint8_t* buffer, uint8_t bufferSize, uint8_t command,
                                           uint8_t extrabyteOne, uint8_t extrabyteTwo);

KINOVEX_API uint8_t setServo_usb(uint8_t servoNr, uint8_t servoIn, uint8_t servoSpeedIn);
KINOVEX_API uint8_t getServo_usb(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed);
KINOVEX_API uint8_t setServos_usb(uint8_t* servoValues, uint8_t* servoSpeeds,
                                  uint8_t numberOfServos);
KINOVEX_API uint8_t getServos_usb(uint8_t* servoValues, uint8_t* servoSpeeds,
                                  uint8_t numberOfServos);
KINOVEX_API uint8_t setConfigServo_usb(uint8_t servoNr, uint8_t servoMin, uint8_t servoMax);
KINOVEX_API uint8_t getConfigServo_usb(uint8_t servoNr, uint8_t* servoMin, uint8_t* servoMax);
KINOVEX_API uint8_t isNotInMotion_usb(uint8_t* isNotInMotionBool);

#ifdef __cplusplus
}
#endif

#endif
