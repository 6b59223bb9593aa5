// What motion needs of a controller: the library's public operations. The program passes the
// library itself (library_device.h); tests pass a scripted double; the panel passes its device
// worker's calls.
#ifndef KINOVEX_MOTION_DEVICE_H
#define KINOVEX_MOTION_DEVICE_H

#include <cstdint>

namespace kinovex::motion {

// What a device answers for an operation it does not offer (not a library code): a player then
// goes without it (no check against the controller's limits, no wait for rest).
constexpr std::uint8_t kNotOffered = 0xFF;

// Result codes as the library returns them; 0 is success.
class Device {
  public:
    virtual ~Device() = default;
    virtual std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                                   std::uint8_t count) = 0;
    virtual std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds,
                                   std::uint8_t count) = 0;
    virtual std::uint8_t setConfigServo(std::uint8_t servo, std::uint8_t min, std::uint8_t max) = 0;
    // The controller's own limits of a servo.
    virtual std::uint8_t getConfigServo(std::uint8_t servo, std::uint8_t* min, std::uint8_t* max) {
        (void)servo, (void)min, (void)max;
        return kNotOffered;
    }
    // *atRest becomes non-zero when no servo is moving.
    virtual std::uint8_t isNotInMotion(std::uint8_t* atRest) {
        (void)atRest;
        return kNotOffered;
    }
};

// "3 SERVO_ERR_WRITE (the command was not delivered)".
const char* resultName(std::uint8_t code);
const char* resultMeaning(std::uint8_t code);

} // namespace kinovex::motion

#endif
