/*
 * Turns a result code into fixed texts for messages, with an answer for every byte value, so
 * callers need no range check and free nothing.
 */
#include "device.h"

namespace kinovex::motion {

namespace {

struct Result {
    const char* name;
    const char* meaning;
};

// The library's result codes, by number.
constexpr Result kResults[] = {
    {"SERVO_OK", "success"},
    {"SERVO_ERR_OPEN", "the controller is unreachable"},
    {"SERVO_ERR_READ", "no valid reply came back"},
    {"SERVO_ERR_WRITE", "the command was not delivered"},
    {"SERVO_ERR_RANGE", "a value was 255"},
    {"SERVO_ERR_INTERFACE", "no transport selected"},
};

} // namespace

const char* resultName(std::uint8_t code) {
    // 0xFF lies past the table, so without this test it would read as an unknown code.
    if (code == kNotOffered) {
        return "not offered";
    }
    // The bound follows the table's size: with six entries, 5 gives SERVO_ERR_INTERFACE and 6
    // gives "unknown code".
    return code < sizeof kResults / sizeof kResults[0] ? kResults[code].name : "unknown code";
}

const char* resultMeaning(std::uint8_t code) {
    if (code == kNotOffered) {
        return "the device does not offer this operation";
    }
    return code < sizeof kResults / sizeof kResults[0] ? kResults[code].meaning : "unknown";
}

} // namespace kinovex::motion
