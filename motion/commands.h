// The commands of kinovex-motion over a device and a clock, so that tests can run them against a
// scripted device on a fake clock.
#ifndef KINOVEX_MOTION_COMMANDS_H
#define KINOVEX_MOTION_COMMANDS_H

#include "cli_options.h"
#include "clock.h"
#include "device.h"

#include <cstdio>
#include <functional>
#include <memory>

namespace kinovex::motion {

enum class Outcome { Done = 0, Refused = 1, DeviceFailed = 2, Stopped = 3 };

struct Controller;
// The device of one of a file's controllers (its transport, port and USB serial pattern).
using ControllerDevices = std::function<std::unique_ptr<Device>(const Controller&)>;

// Texts go to out (results) and err (refusals, failures, stops: the clock names what stopped).
// With controllers, play plays a file that names its controllers, each on its own device.
Outcome runCommand(const CliOptions& options, Device& device, Clock& clock, std::FILE* out,
                   std::FILE* err, const ControllerDevices& controllers = {});

} // namespace kinovex::motion

#endif
