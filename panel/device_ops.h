// The public operations the device worker calls, and libkinovex-ext's calls on a USB controller
// kept open, as tables, so that tests hand in fakes.
#ifndef KINOVEX_PANEL_DEVICE_OPS_H
#define KINOVEX_PANEL_DEVICE_OPS_H

#include <kinovex_ext.h>

#include <cstdint>

namespace kinovex::panel {

// The controller kept open while a motion plays over USB. A table without `open` has none: every
// call then goes through the public operations.
struct KeptOpenOps {
    // The controller the public operations reach now (KINOVEX_USB_SERIAL's, which --usb-serial
    // sets), found by their own discovery.
    std::uint8_t (*open)(kinovex_usb** controller) = nullptr;
    void (*close)(kinovex_usb* controller) = nullptr;
    std::uint8_t (*setServo)(kinovex_usb*, std::uint8_t nr, std::uint8_t angle,
                             std::uint8_t speed) = nullptr;
    std::uint8_t (*getServo)(kinovex_usb*, std::uint8_t nr, std::uint8_t* angle,
                             std::uint8_t* speed) = nullptr;
    std::uint8_t (*setServos)(kinovex_usb*, const std::uint8_t* angles, const std::uint8_t* speeds,
                              std::uint8_t count) = nullptr;
    std::uint8_t (*getServos)(kinovex_usb*, std::uint8_t* angles, std::uint8_t* speeds,
                              std::uint8_t count) = nullptr;
    std::uint8_t (*setConfigServo)(kinovex_usb*, std::uint8_t nr, std::uint8_t min,
                                   std::uint8_t max) = nullptr;
    std::uint8_t (*getConfigServo)(kinovex_usb*, std::uint8_t nr, std::uint8_t* min,
                                   std::uint8_t* max) = nullptr;
    std::uint8_t (*isNotInMotion)(kinovex_usb*, std::uint8_t* flag) = nullptr;
    // 0 once a call found the controller unplugged.
    int (*present)(const kinovex_usb* controller) = nullptr;
};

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
    KeptOpenOps keptOpen{};
};

// The library's own, with libkinovex-ext's kept-open controller.
DeviceOps libraryOps();

} // namespace kinovex::panel

#endif
