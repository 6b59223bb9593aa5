#ifndef KINOVEX_KINOVEXLIB_H
#define KINOVEX_KINOVEXLIB_H

/* Public interface of libkinovexWin. (The full manual for callers is written with the public
 * operations; this is the interface every layer agrees on.) */

#include <stdint.h>

#ifndef KINOVEX_API
#if defined(__GNUC__)
#define KINOVEX_API __attribute__((visibility("default")))
#else
#define KINOVEX_API
#endif
#endif

#define SERVO_OK 0
#define SERVO_ERR_OPEN 1
#define SERVO_ERR_READ 2
#define SERVO_ERR_WRITE 3
#define SERVO_ERR_RANGE 4
#define SERVO_ERR_INTERFACE 5

#ifdef __cplusplus
extern "C" {
#endif

KINOVEX_API extern uint8_t usedInterface;

KINOVEX_API void setUSB(void);
KINOVEX_API void setUART(uint8_t comport);

KINOVEX_API uint8_t setServo(uint8_t servoNr, uint8_t servo, uint8_t servoSpeed);
KINOVEX_API uint8_t getServo(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed);
KINOVEX_API uint8_t setServos(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos);
KINOVEX_API uint8_t getServos(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos);
KINOVEX_API uint8_t setConfigServo(uint8_t servoNr, uint8_t servo, uint8_t servoSpeed);
KINOVEX_API uint8_t getConfigServo(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed);
KINOVEX_API uint8_t isNotInMotion(uint8_t* isNotInMotionBool);

#ifdef __cplusplus
}
#endif

#endif
