#ifndef KINOVEX_SERVO_FUNCTIONS_GENERAL_H
#define KINOVEX_SERVO_FUNCTIONS_GENERAL_H

#include "kinovex_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when a setter may send the value (0..254), 0 for 255. */
KINOVEX_API uint8_t checkValueRange(uint8_t value);
/* Speeds travel as 254 - speed (mod 256), both ways; the mapping is its own inverse. */
KINOVEX_API uint8_t convertSpeed(uint8_t speed);

/* Text codec of the serial protocol; all texts are zero-terminated bytes in caller-owned areas. */
KINOVEX_API void appendItoa(uint8_t number, unsigned char* buff);
KINOVEX_API void appendChar(unsigned char c, unsigned char* buff);
KINOVEX_API unsigned char* getEndPointer(unsigned char* text);
KINOVEX_API uint8_t getBufferLength(unsigned char* text);
KINOVEX_API uint8_t ascii_to_binary(unsigned char** ascii);

#ifdef __cplusplus
}
#endif

#endif
