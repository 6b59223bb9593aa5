#ifndef KINOVEX_SERVO_FUNCTIONS_GENERAL_H
#define KINOVEX_SERVO_FUNCTIONS_GENERAL_H

// The value rules and the serial text codec: functions of their arguments alone, with no state.

#include <cstdint>

namespace kinovex::general {

// 1 when a setter may send the value (0..254), 0 for 255.
std::uint8_t checkValueRange(std::uint8_t value);
// Whether a setter may send both values (an angle and a speed, or a minimum and a maximum).
bool bothAccepted(std::uint8_t first, std::uint8_t second);
// Whether an all-servo setter may send every angle and speed: element by element, angle before
// speed, and nothing past the first refused byte is read.
bool allAccepted(const std::uint8_t* angles, const std::uint8_t* speeds, unsigned count);
// Speeds travel as 254 - speed (mod 256), both ways; the mapping is its own inverse.
std::uint8_t convertSpeed(std::uint8_t speed);

// Text codec of the serial protocol; all texts are zero-terminated bytes in caller-owned areas.
void appendItoa(std::uint8_t number, unsigned char* buff);
void appendChar(unsigned char c, unsigned char* buff);
unsigned char* getEndPointer(unsigned char* text);
std::uint8_t getBufferLength(unsigned char* text);
std::uint8_t ascii_to_binary(unsigned char** ascii);

} // namespace kinovex::general

#endif
