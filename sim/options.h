#ifndef KINOVEX_SIM_OPTIONS_H
#define KINOVEX_SIM_OPTIONS_H

#include "program_answer.h"
#include "protocol.h"

#include <limits>
#include <string>
#include <vector>

namespace kinovex::sim {

enum class Transport { Serial, Usb };

constexpr const char* kDefaultSerialNumber = "KVX0001";

struct SimOptions {
    Transport transport = Transport::Serial;
    // Shared by both front ends.
    unsigned servos = 5;
    bool motion = false;
    std::string logPath;   // empty: no log
    bool logTimes = false; // each log line starts with the monotonic time in seconds
    // Answers (serial) or carries out (USB) this many requests, then goes silent: none by default.
    unsigned silentAfter = std::numeric_limits<unsigned>::max();
    // Serial misbehaviours.
    bool silent = false;   // never answer
    unsigned delayMs = 0;  // answer this late
    bool wrongAck = false; // acknowledge with "k\r\n" instead of "k\n"
    bool garbage = false;  // answer every request with bytes that are not the protocol's
    bool pace = false;     // 9600 baud: 10 bits a byte, both directions
    // USB side, used by the USB front end.
    unsigned failFirst = 0; // fail the first N transfers
    unsigned failEvery = 0; // fail every Nth transfer; 0: never
    bool stall = false;     // fail every transfer
    // Unplugged after this many vendor transfers: gone from the bus, and every request on a
    // handle opened before answers "no such device". Never by default.
    unsigned unplugAfter = std::numeric_limits<unsigned>::max();
    std::string manufacturer; // empty: the device has no manufacturer string
    // One controller for each, in this order on the bus; "" for one without a serial number.
    std::vector<std::string> serialNumbers{kDefaultSerialNumber};
    bool absent = false; // no controller plugged in
    // The command to run, without the "--"; empty to serve until interrupted (serial only).
    std::vector<std::string> command;
};

using ParseResult = cli::ParseResult;

// Parses "kinovex-sim TRANSPORT [options] [-- COMMAND [ARGS...]]", options as "--opt VALUE" or
// "--opt=VALUE"; TRANSPORT is "serial" (or "uart", the word KinovexCommand uses) or "usb". On
// Error, error holds the reason; on Help, the caller prints usage(); on Version, the version.
ParseResult parseOptions(int argc, const char* const* argv, SimOptions& options,
                         std::string& error);

std::string usage();

// The longest all-servo exchange the serial line carries; more servos need USB.
constexpr unsigned kMaxSerialServos = protocol::kMaxSerialServos;
constexpr unsigned kMaxUsbServos = protocol::kMaxUsbServos;
// USB device numbers run from 1 to 127, and 1 is the root hub's.
constexpr unsigned kMaxControllers = 126;

} // namespace kinovex::sim

#endif
