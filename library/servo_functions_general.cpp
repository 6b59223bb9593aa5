#include "servo_functions_general.h"

#include <cstdint>

using std::uint8_t;

namespace kinovex::general {

uint8_t checkValueRange(uint8_t value) {
    return value == 255 ? 0 : 1;
}

bool bothAccepted(uint8_t first, uint8_t second) {
    return checkValueRange(first) != 0 && checkValueRange(second) != 0;
}

bool allAccepted(const uint8_t* angles, const uint8_t* speeds, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if (checkValueRange(angles[i]) == 0 || checkValueRange(speeds[i]) == 0) {
            return false;
        }
    }
    return true;
}

uint8_t convertSpeed(uint8_t speed) {
    return static_cast<uint8_t>(254U - speed);
}

// The serial text codec. Texts live in zero-filled, caller-owned areas: appending finds the end by
// the first zero byte, so every area must be one byte longer than the longest text composed in it.

unsigned char* getEndPointer(unsigned char* text) {
    while (*text != 0) {
        ++text;
    }
    return text;
}

uint8_t getBufferLength(unsigned char* text) {
    return static_cast<uint8_t>(getEndPointer(text) - text);
}

void appendItoa(uint8_t number, unsigned char* buff) {
    // Decimal without sign or leading zeros, then a zero byte: 2 to 4 bytes written.
    unsigned char digits[3];
    int count = 0;
    unsigned value = number;
    do {
        digits[count++] = static_cast<unsigned char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    unsigned char* end = getEndPointer(buff);
    while (count > 0) {
        *end++ = digits[--count];
    }
    *end = 0;
}

void appendChar(unsigned char c, unsigned char* buff) {
    // Writes no terminator: the zero byte after it must already be there.
    *getEndPointer(buff) = c;
}

uint8_t ascii_to_binary(unsigned char** ascii) {
    // Every byte but the three terminators counts as a digit worth its code minus '0', so
    // "12\r" reads as 85; the value wraps in 8 bits ("300" reads as 44).
    uint8_t value = 0;
    unsigned char* cursor = *ascii;
    while (*cursor != ';' && *cursor != '\n' && *cursor != 0) {
        value = static_cast<uint8_t>(value * 10U + *cursor - '0');
        ++cursor;
    }
    *ascii = cursor + 1;
    return value;
}

} // namespace kinovex::general
