#include "servo_functions_general.h"

extern "C" {

uint8_t checkValueRange(uint8_t value) { return value == 255 ? 0 : 1; }

uint8_t convertSpeed(uint8_t speed) { return static_cast<uint8_t>(254U - speed); }

} // extern "C"
