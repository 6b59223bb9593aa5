#ifndef KINOVEX_SERVO_FUNCTIONS_UART_H
#define KINOVEX_SERVO_FUNCTIONS_UART_H

/* Serial variant of the seven device operations: one line of ASCII per call at 9600 baud. */

#include "kinovex_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

KINOVEX_DATA extern int32_t used_comport;

KINOVEX_API void setComport(uint8_t port);

KINOVEX_API uint8_t setServo_uart(uint8_t servoNr, uint8_t servoIn, uint8_t servoSpeedIn);
KINOVEX_API uint8_t getServo_uart(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed);
KINOVEX_API uint8_t setServos_uart(uint8_t* servoValues, uint8_t* servoSpeeds,
                                   uint8_t numberOfServos);
KINOVEX_API uint8_t getServos_uart(uint8_t* servoValues, uint8_t* servoSpeeds,
                                   uint8_t numberOfServos);
KINOVEX_API uint8_t setConfigServo_uart(uint8_t servoNr, uint8_t servoMin, uint8_t servoMax);
KINOVEX_API uint8_t getConfigServo_uart(uint8_t servoNr, uint8_t* servoMin, uint8_t* servoMax);
KINOVEX_API uint8_t isNotInMotion_uart(uint8_t* isNotInMotionBool);

KINOVEX_API uint8_t openDevice_uart(void);
KINOVEX_API void closeDevice_uart(void);
KINOVEX_API uint8_t writeToController_uart(uint8_t* buffer, uint8_t bufferSize, uint8_t withProof);
KINOVEX_API uint8_t readFromController_uart(uint8_t* buffer, uint8_t bufferSize);

#ifdef __cplusplus
}
#endif

#endif
