// Command line of kinovex-motion.
#ifndef KINOVEX_MOTION_CLI_OPTIONS_H
#define KINOVEX_MOTION_CLI_OPTIONS_H

#include "planner.h"
#include "program_answer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kinovex::motion {

constexpr unsigned kMaxSerialServos = 31;
constexpr unsigned kMaxUsbServos = 127;
constexpr unsigned kMaxPort = 15;

enum class Command { Move, Pose, Play, Check, Capture, Apply, Upgrade };

struct CliOptions {
    bool usb = true;
    unsigned comport = 0;
    std::optional<std::string> usbSerial;
    std::optional<unsigned> servos;
    bool verbose = false;

    Command command = Command::Check;
    std::vector<std::string> arguments; // the command's own words, options taken out
    std::optional<unsigned> inMs;
    std::optional<Easing> easing;
    std::optional<std::uint8_t> speed;
    std::optional<double> rate;
    std::optional<unsigned> loop;
    bool wait = false;              // until the controller reports its servos at rest
    unsigned waitTimeoutMs = 10000; // at most this long
};

using ParseResult = cli::ParseResult;

// Options may stand anywhere; the command's options only after its name.
ParseResult parseOptions(int argc, const char* const* argv, CliOptions& options,
                         std::string& error);
std::string usage();

} // namespace kinovex::motion

#endif
