// The nine public operations the device worker calls, as a table, so that tests hand in fakes.
#ifndef KINOVEX_PANEL_DEVICE_OPS_H
#define KINOVEX_PANEL_DEVICE_OPS_H

#include <cstdint>

namespace kinovex::panel {

struct DeviceOps {
    void (*setUSB)();
    void (*setUART)(std::uint8_t comport);
    std::uint8_t (*setServo)(std::uint8_t nr, std::uint8_t angle, std::uint8_t speed);
    std::uint8_t (*getServo)(std::uint8_t nr, std::uint8_t* angle, std::uint8_t* speed);
    std::uint8_t (*setServos)(std::uint8_t* angles, std::uint8_t* speeds, std::uint8_t count);
    std::uint8_t (*getServos)(std::uint8_t* angles, std::uint8_t* speeds, std::uint8_t count);
    std::uint8_t (*setConfigServo)(std::uint8_t nr, std::uint8_t min, std::uint8_t max);
    std::uint8_t (*getConfigServo)(std::uint8_t nr, std::uint8_t* min, std::uint8_t* max);
    std::uint8_t (*isNotInMotion)(std::uint8_t* flag);
};

// The library's own.
DeviceOps libraryOps();

} // namespace kinovex::panel

#endif
