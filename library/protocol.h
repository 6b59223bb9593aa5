#ifndef KINOVEX_PROTOCOL_H
#define KINOVEX_PROTOCOL_H

// The controller's vocabulary, shared by the library and the simulator. The simulator parses the
// serial text with its own code, so it stays an independent check of the library's framing.

#include "kinovex_types.h"

#include <cstddef>
#include <cstdint>

namespace kinovex::protocol {

// Every serial request begins with one of these letters; over USB the same letter is the vendor
// request code.
inline constexpr std::uint8_t kSetServo = 'q';
inline constexpr std::uint8_t kSetConfig = 'w';
inline constexpr std::uint8_t kGetServo = 'h';
inline constexpr std::uint8_t kGetConfig = 'r';
inline constexpr std::uint8_t kSetAll = 's';
inline constexpr std::uint8_t kGetAll = 'g';
inline constexpr std::uint8_t kAtRest = 'm';

// The serial controller acknowledges a setting with these two bytes.
inline constexpr char kAck[] = "k\n";
inline constexpr std::size_t kAckSize = sizeof kAck - 1;

// Serial texts are fields of one to three digits, each followed by ';', and a closing '\n'.
// The longest single-servo request is "q255;255;255;\n", the longest single reading "255;255;\n".
inline constexpr std::size_t kSingleRequestSize = 14;
inline constexpr std::size_t kSingleReplySize = 9;
// "1\n" at rest, "0\n" in motion.
inline constexpr std::size_t kAtRestReplySize = 2;
// The all-servo texts: the letter, 2n fields of up to four bytes and '\n'; the reply has no letter.
constexpr std::size_t allRequestSize(std::size_t servos) {
    return 8 * servos + 2;
}
constexpr std::size_t allReplySize(std::size_t servos) {
    return 8 * servos + 1;
}

// Over USB a setting carries three bytes, a single reading two, and the all-servo transfers two
// bytes a servo.
inline constexpr std::size_t kUsbSettingSize = 3;
inline constexpr std::size_t kUsbReadingSize = 2;

// The longest all-servo exchange. The serial lengths are single bytes, so 31 servos give the
// longest request (250 bytes) that fits; the USB transfer length is a single byte too (254 bytes).
inline constexpr unsigned kMaxSerialServos = 31;
inline constexpr unsigned kMaxUsbServos = 127;

static_assert(allRequestSize(kMaxSerialServos) <= 255 && allRequestSize(kMaxSerialServos + 1) > 255,
              "31 servos are the most whose serial request length fits in one byte");
static_assert(2 * kMaxUsbServos <= 255 && 2 * (kMaxUsbServos + 1) > 255,
              "127 servos are the most whose USB transfer length fits in one byte");
// The public vocabulary states the same limits.
static_assert(KINOVEX_MAX_SERVOS_UART == kMaxSerialServos, "public serial limit differs");
static_assert(KINOVEX_MAX_SERVOS_USB == kMaxUsbServos, "public USB limit differs");

} // namespace kinovex::protocol

#endif
