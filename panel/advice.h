// What the panel tells a person about the controller: the texts of the API's device errors and
// of the log lines, in one place.
#ifndef KINOVEX_PANEL_ADVICE_H
#define KINOVEX_PANEL_ADVICE_H

#include "device_worker.h"

#include <cstdint>
#include <string>

namespace kinovex::panel {

struct DeviceProblem {
    int status;          // the HTTP status that carries it
    std::string name;    // the API's "error"
    int code;            // the API's "code": the library's result code, or the status
    std::string message; // one sentence for a person
};

// "over USB", "over serial port 3 (COM4)".
std::string linkName(Transport transport, unsigned comport);

// A library call, or a request to the worker, that ended with `code` (not SERVO_OK).
DeviceProblem deviceProblem(std::uint8_t code, Transport transport, unsigned comport);

// Why a snapshot that is not Ok shows no values; `servos` is the configured count.
DeviceProblem readProblem(const Snapshot& snapshot, unsigned servos);

// The words of the device worker's log lines: linkName and readProblem's message.
LogWords logWords();

} // namespace kinovex::panel

#endif
