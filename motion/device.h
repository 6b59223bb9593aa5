// What motion needs of a controller: three of the library's public operations. The program
// passes the library itself (library_device.h); tests pass a scripted double; the panel passes
// its device worker's calls.
#ifndef KINOVEX_MOTION_DEVICE_H
#define KINOVEX_MOTION_DEVICE_H

#include <cstdint>

namespace kinovex::motion {

// Result codes as the library returns them; 0 is success.
class Device {
  public:
    virtual ~Device() = default;
    virtual std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                                   std::uint8_t count) = 0;
    virtual std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds,
                                   std::uint8_t count) = 0;
    virtual std::uint8_t setConfigServo(std::uint8_t servo, std::uint8_t min, std::uint8_t max) = 0;
};

// "3 SERVO_ERR_WRITE (the command was not delivered)".
const char* resultName(std::uint8_t code);
const char* resultMeaning(std::uint8_t code);

} // namespace kinovex::motion

#endif
