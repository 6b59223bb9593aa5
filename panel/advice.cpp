#include "advice.h"

#include <KinovexLib.h>

namespace kinovex::panel {

std::string linkName(Transport transport, unsigned comport) {
    if (transport == Transport::Usb) {
        return "over USB";
    }
    return "over serial port " + std::to_string(comport) + " (COM" + std::to_string(comport + 1) +
           ")";
}

DeviceProblem deviceProblem(std::uint8_t code, Transport transport, unsigned comport) {
    const std::string com = std::to_string(comport + 1);
    switch (code) {
    case kStopping:
        return {503, "stopping", 503, "the panel is stopping"};
    case kTimedOut:
        return {504, "device_timeout", 504,
                "the controller did not finish in time; a change may still take effect"};
    case SERVO_ERR_OPEN:
        return {502, "device_open", code,
                transport == Transport::Usb
                    ? "controller not found: is it plugged in, and does the udev rule give you "
                      "access?"
                    : "serial port COM" + com +
                          " could not be opened: is the adapter plugged in, does KINOVEX_COM" +
                          com + " name it, and are you in the dialout group?"};
    case SERVO_ERR_READ:
        return {502, "device_read", code,
                "the controller did not answer: check its cable and its power"};
    case SERVO_ERR_WRITE:
        return {502, "device_write", code,
                "the controller did not take the command: check its cable and its power, and "
                "that the minimum is not above the maximum"};
    case SERVO_ERR_RANGE:
        return {400, "bad_request", code, "values run from 0 to 254"};
    default:
        return {502, "device_interface", code, "no valid transport is selected"};
    }
}

DeviceProblem readProblem(const Snapshot& snapshot, unsigned servos) {
    const std::string started =
        "the servo count may be wrong (the panel was started with --servos " +
        std::to_string(servos) + ")";
    switch (snapshot.state) {
    case ReadState::Reading:
        return {503, "reading", 503, "the panel has not read the controller yet"};
    case ReadState::CountMismatch:
        if (snapshot.mismatch == Mismatch::More) {
            return {502, "servo_count", snapshot.code,
                    "the controller reports at least " + std::to_string(snapshot.mismatchServo) +
                        " servos: " + started + ", and values read with it are not shown"};
        }
        return {502, "servo_count", snapshot.code,
                snapshot.mismatchServo >= servos
                    ? "the controller answers, but refuses to report " + std::to_string(servos) +
                          " servos: " + started
                    : "the controller answers, but not for servo " +
                          std::to_string(snapshot.mismatchServo) + ": " + started};
    case ReadState::Lost:
    case ReadState::Ok:
        break;
    }
    return deviceProblem(snapshot.code, snapshot.transport, snapshot.comport);
}

} // namespace kinovex::panel
