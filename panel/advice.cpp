/*
 * Turns result codes and snapshots into the API's error answers and the words of the log.
 * deviceProblem maps one code to an HTTP status, a name, a code and a sentence; readProblem first
 * deals with the states that need words of their own and passes the rest, with the link kept in
 * the snapshot, to deviceProblem. logWords hands out the same functions, so that the log and the
 * API describe a fault alike.
 */
#include "advice.h"

#include <KinovexLib.h>
#include <kinovex_facts.h>

namespace kinovex::panel {

// comport counts from 0 while COM names count from 1, so both are given. USB ignores comport.
std::string linkName(Transport transport, unsigned comport) {
    if (transport == Transport::Usb) {
        return "over USB";
    }
    return "over serial port " + std::to_string(comport) + " (COM" + std::to_string(comport + 1) +
           ")";
}

namespace {

// Where the library finds serial port COMn.
std::string serialPortName(unsigned comport) {
    // The same shift by one as in linkName: comport 0 is COM1, and outside Windows its fallback
    // path is /dev/ttyS0.
    const std::string com = "COM" + std::to_string(comport + 1);
#ifdef _WIN32
    return "serial port " + com;
#else
    return "serial port " + com + " (the path in KINOVEX_" + com + ", else /dev/ttyS" +
           std::to_string(comport) + ")";
#endif
}

} // namespace

// The link is needed beside the code because the advice differs: a USB fault and a serial fault
// send the reader to different things to check.
DeviceProblem deviceProblem(std::uint8_t code, Transport transport, unsigned comport) {
    const bool usb = transport == Transport::Usb;
    const std::string link = usb ? KINOVEX_ADVICE_USB_LINK : KINOVEX_ADVICE_SERIAL_LINK;
    switch (code) {
    // This case and the next are not results of the library, so the HTTP status stands in for the
    // code as well.
    case kStopping:
        return {503, "stopping", 503, "the panel is stopping"};
    case kTimedOut:
        return {504, "device_timeout", 504,
                "the controller did not finish in time; a change may still take effect"};
    case SERVO_ERR_OPEN:
        // The advice macros are joined to the text by the preprocessor's string concatenation, so
        // they must stay string literals.
        return {502, "device_open", code,
                usb ? "controller not found: " KINOVEX_ADVICE_USB_UNREACHABLE
                    : serialPortName(comport) +
                          " could not be opened: " KINOVEX_ADVICE_SERIAL_UNREACHABLE};
    case SERVO_ERR_READ:
        return {502, "device_read", code, "the controller did not answer: " + link};
    case SERVO_ERR_WRITE:
        return {502, "device_write", code, "the controller did not take the command: " + link};
    // The one case that blames the request and not the device: a 400, under the name that api.cpp
    // gives to a malformed body.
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
        // More servos answer than were configured. mismatchServo is used here as a count, in the
        // cases below as a servo's number.
        if (snapshot.mismatch == Mismatch::More) {
            return {502, "servo_count", snapshot.code,
                    "the controller reports at least " + std::to_string(snapshot.mismatchServo) +
                        " servos: " + started + ", and values read with it are not shown"};
        }
        // With 8 servos configured, a mismatchServo of 8 or more means that the full count was
        // refused; 3 means that servo 3 in particular did not answer.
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
    // The link comes from the snapshot, so the message names the one that the failed read belongs
    // to.
    return deviceProblem(snapshot.code, snapshot.transport, snapshot.comport);
}

LogWords logWords() {
    // Takes just the sentence from readProblem; the status and name mean nothing in a log. The
    // lambda captures nothing, so it depends on no object's lifetime.
    return {linkName, [](const Snapshot& snapshot, unsigned servos) {
                return readProblem(snapshot, servos).message;
            }};
}

} // namespace kinovex::panel
