// The devices of a file's controllers as kinovex-motion plays them, over the library's public
// operations: the transport is the process's, so every call selects its controller first (its
// transport, its port, its USB serial pattern: empty accepts any), and a USB controller is kept
// open for the play (UsbSessionDevice, the selecting device its fallback).
#ifndef KINOVEX_MOTION_CONTROLLER_DEVICE_H
#define KINOVEX_MOTION_CONTROLLER_DEVICE_H

#include "device.h"
#include "motion_file.h"

#include <memory>

namespace kinovex::motion {

enum class KeepOpen { Yes, No };

// keepOpen No: every call through the public operations, a whole discovery a USB call.
std::unique_ptr<Device> controllerDevice(const Controller& controller,
                                         KeepOpen keepOpen = KeepOpen::Yes);

} // namespace kinovex::motion

#endif
