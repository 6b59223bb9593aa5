// The controller through the library's public operations, on the transport chosen once.
#ifndef KINOVEX_MOTION_LIBRARY_DEVICE_H
#define KINOVEX_MOTION_LIBRARY_DEVICE_H

#include "device.h"

namespace kinovex::motion {

class LibraryDevice : public Device {
  public:
    // Selects the transport: USB, or the serial port with index comport.
    LibraryDevice(bool usb, unsigned comport);
    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds, std::uint8_t count) override;
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds, std::uint8_t count) override;
    std::uint8_t setConfigServo(std::uint8_t servo, std::uint8_t min, std::uint8_t max) override;
    std::uint8_t getConfigServo(std::uint8_t servo, std::uint8_t* min, std::uint8_t* max) override;
    std::uint8_t isNotInMotion(std::uint8_t* atRest) override;
};

} // namespace kinovex::motion

#endif
