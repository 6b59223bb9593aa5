/*
 * Forwards each servo call to the KinovexLib function of the same name, on the transport that the
 * constructor selects in the library.
 */
#include "library_device.h"

#include <KinovexLib.h>

namespace kinovex::motion {

LibraryDevice::LibraryDevice(bool usb, unsigned comport) {
    if (usb) {
        setUSB();
    } else {
        // The cast keeps the low 8 bits, so comport has to be below 256 to reach the library
        // unchanged.
        setUART(static_cast<std::uint8_t>(comport));
    }
}

std::uint8_t LibraryDevice::getServos(std::uint8_t* angles, std::uint8_t* speeds,
                                      std::uint8_t count) {
    // The leading :: picks the library's function; without it the name would find this member,
    // which would call itself.
    return ::getServos(angles, speeds, count);
}

std::uint8_t LibraryDevice::setServos(std::uint8_t* angles, std::uint8_t* speeds,
                                      std::uint8_t count) {
    return ::setServos(angles, speeds, count);
}

std::uint8_t LibraryDevice::setConfigServo(std::uint8_t servo, std::uint8_t min, std::uint8_t max) {
    return ::setConfigServo(servo, min, max);
}

std::uint8_t LibraryDevice::getConfigServo(std::uint8_t servo, std::uint8_t* min,
                                           std::uint8_t* max) {
    return ::getConfigServo(servo, min, max);
}

std::uint8_t LibraryDevice::isNotInMotion(std::uint8_t* atRest) {
    return ::isNotInMotion(atRest);
}

} // namespace kinovex::motion
