#include "usb/servo_functions_usb.h"

#include "device_text.h"
#include "kinovex_types.h"
#include "os_clock.h"
#include "protocol.h"
#include "servo_functions_general.h"
#include "trace.h"
#include "usb/opendevice.h"
#include "usb/serial_pattern.h"
#include "usb_identity.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace kinovex::usb {

namespace {

using discovery::usbOpenDevice;
using general::convertSpeed;
using kinovex::usb::serialPatternFromEnvironment;

constexpr int kOpenAttempts = 30;
constexpr int kTransferAttempts = 30;
constexpr unsigned kPauseMs = 20;
constexpr int kTimeoutMs = 10000;

// Vendor requests on the default control pipe, recipient device.
constexpr int kHostToDevice = 0x40;
constexpr int kDeviceToHost = 0xC0;

const char* discoveryOutcome(int result) {
    switch (result) {
    case DEVICE_OK:
        return "opened";
    case DEVICE_ERR_ACCESS:
        return "a controller could not be opened or read";
    default:
        return "not found";
    }
}

// Called right after the transfer, before anything else can replace libusb's error text.
void traceTransfer(std::uint8_t command, int attempt, int attempts, int rc) {
    if (!kinovex::trace::enabled()) {
        return;
    }
    if (rc >= 0) {
        kinovex::trace::line("usb: request '%c' attempt %d of %d: %d bytes", command, attempt,
                             attempts, rc);
    } else {
        const char* error = usb_strerror();
        kinovex::trace::line("usb: request '%c' attempt %d of %d failed: %s", command, attempt,
                             attempts, error ? error : "");
    }
}

// The pattern may be a serial number copied from a listing, control characters and all: it is
// shown escaped, as the listing shows it, so that it stays on its line.
void traceSearch(int vid, int pid, const char* vendor, const char* product, const char* serial) {
    if (!kinovex::trace::enabled()) {
        return;
    }
    try {
        const std::string shown =
            serial != nullptr ? "\"" + kinovex::escapeDeviceText(serial) + "\"" : "any";
        kinovex::trace::line("usb: looking for %04x:%04x \"%s\" \"%s\" serial %s", vid, pid, vendor,
                             product, shown.c_str());
    } catch (const std::bad_alloc&) {
        // The trace is only ever a help: without memory for it, the search goes on untraced.
    }
}

// Runs `request` on the link's handle, or on the controller found for it, closed again after.
template <typename Request> std::uint8_t onLink(Link link, Request&& request) {
    if (link.handle != nullptr) {
        return link.gone != nullptr && *link.gone ? SERVO_ERR_OPEN : request(link.handle);
    }
    usb_dev_handle* handle = nullptr;
    if (openDevice_usb(&handle) != DEVICE_OK) {
        return SERVO_ERR_OPEN;
    }
    const std::uint8_t outcome = request(handle);
    usb_close(handle);
    return outcome;
}

// A kept-open handle whose device answers "no such device" will never answer again.
bool foundGone(Link link, int rc) {
    if (link.gone == nullptr || rc != -ENODEV) {
        return false;
    }
    *link.gone = true;
    kinovex::trace::line("usb: the open controller is gone (unplugged)");
    return true;
}

// One request, retried on the same handle; every failed attempt, the last one included, is followed
// by a pause. A short transfer counts as success: the controller decides how much it answers.
std::uint8_t transfer(Link link, int requestType, std::uint8_t* buffer, std::uint8_t bufferSize,
                      std::uint8_t command, std::uint8_t value, std::uint8_t index,
                      std::uint8_t failure) {
    return onLink(link, [&](usb_dev_handle* handle) {
        for (int tries = 0; tries < kTransferAttempts; ++tries) {
            const int rc = usb_control_msg(handle, requestType, command, value, index,
                                           reinterpret_cast<char*>(buffer), bufferSize, kTimeoutMs);
            traceTransfer(command, tries + 1, kTransferAttempts, rc);
            if (rc >= 0) {
                return std::uint8_t{SERVO_OK};
            }
            if (foundGone(link, rc)) {
                return std::uint8_t{SERVO_ERR_OPEN};
            }
            kinovex::os::sleepMs(kPauseMs);
        }
        return failure;
    });
}

std::uint8_t writeOn(Link link, std::uint8_t* buffer, std::uint8_t bufferSize,
                     std::uint8_t command) {
    return transfer(link, kHostToDevice, buffer, bufferSize, command, 0, 0, SERVO_ERR_WRITE);
}

std::uint8_t readOn(Link link, std::uint8_t* buffer, std::uint8_t bufferSize, std::uint8_t command,
                    std::uint8_t value) {
    return transfer(link, kDeviceToHost, buffer, bufferSize, command, value, 0, SERVO_ERR_READ);
}

// The all-servo operations stage 2n bytes; zero-filled, so that bytes the controller does not send
// (a short reply, or the wrapped length of 128 servos and more) read as angle 0 and speed 254.
std::unique_ptr<std::uint8_t[]> stagingBuffer(std::uint8_t numberOfServos) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow)
                                               std::uint8_t[2 * std::size_t{numberOfServos}]());
}

// A single-servo reading: the two bytes the controller sends, as they came.
std::uint8_t readServoPair(Link link, std::uint8_t command, std::uint8_t servoNr,
                           std::uint8_t* first, std::uint8_t* second) {
    std::uint8_t reply[protocol::kUsbReadingSize] = {0, 0};
    const std::uint8_t result = readOn(link, reply, sizeof reply, command, servoNr);
    if (result == SERVO_OK) {
        *first = reply[0];
        *second = reply[1];
    }
    return result;
}

} // namespace

uint8_t openController(const char* serial, usb_dev_handle** handle) {
    static constexpr std::uint8_t rawVid[2] = {KINOVEX_USB_VID & 0xFF, KINOVEX_USB_VID >> 8};
    static constexpr std::uint8_t rawPid[2] = {KINOVEX_USB_PID & 0xFF, KINOVEX_USB_PID >> 8};
    static constexpr char vendor[] = KINOVEX_USB_VENDOR_STRING;
    static constexpr char product[] = KINOVEX_USB_PRODUCT_STRING;
    const int vid = rawVid[1] * 256 + rawVid[0];
    const int pid = rawPid[1] * 256 + rawPid[0];

    traceSearch(vid, pid, vendor, product, serial);

    usb_init();
    int result = DEVICE_ERR_NOT_FOUND;
    for (int efforts = kOpenAttempts; efforts > 0; --efforts) {
        // The trace shows discovery's warnings, e.g. a controller that cannot be opened.
        result = usbOpenDevice(handle, vid, vendor, pid, product, serial, nullptr,
                               kinovex::trace::stream());
        kinovex::trace::line("usb: discovery attempt %d of %d: %s", kOpenAttempts - efforts + 1,
                             kOpenAttempts, discoveryOutcome(result));
        if (result == DEVICE_OK) {
            break;
        }
        kinovex::os::sleepMs(kPauseMs);
    }
    return static_cast<std::uint8_t>(result);
}

uint8_t openDevice_usb(usb_dev_handle** handle) {
    return openController(serialPatternFromEnvironment(), handle);
}

uint8_t writeToController_usb(uint8_t* buffer, uint8_t bufferSize, uint8_t command,
                              uint8_t extrabyteOne, uint8_t extrabyteTwo) {
    return transfer(Link{}, kHostToDevice, buffer, bufferSize, command, extrabyteOne, extrabyteTwo,
                    SERVO_ERR_WRITE);
}

uint8_t readFromController_usb(uint8_t* buffer, uint8_t bufferSize, uint8_t command,
                               uint8_t extrabyteOne, uint8_t extrabyteTwo) {
    return transfer(Link{}, kDeviceToHost, buffer, bufferSize, command, extrabyteOne, extrabyteTwo,
                    SERVO_ERR_READ);
}

uint8_t setServoOn(Link link, uint8_t servoNr, uint8_t servoIn, uint8_t servoSpeedIn) {
    uint8_t data[protocol::kUsbSettingSize] = {servoNr, servoIn, convertSpeed(servoSpeedIn)};
    return writeOn(link, data, sizeof data, protocol::kSetServo);
}

uint8_t setConfigServoOn(Link link, uint8_t servoNr, uint8_t servoMin, uint8_t servoMax) {
    uint8_t data[protocol::kUsbSettingSize] = {servoNr, servoMin, servoMax};
    return writeOn(link, data, sizeof data, protocol::kSetConfig);
}

uint8_t getServoOn(Link link, uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed) {
    uint8_t rawSpeed = 0;
    const uint8_t result = readServoPair(link, protocol::kGetServo, servoNr, servo, &rawSpeed);
    if (result == SERVO_OK) {
        *servoSpeed = convertSpeed(rawSpeed);
    }
    return result;
}

uint8_t getConfigServoOn(Link link, uint8_t servoNr, uint8_t* servoMin, uint8_t* servoMax) {
    return readServoPair(link, protocol::kGetConfig, servoNr, servoMin, servoMax);
}

uint8_t setServosOn(Link link, const uint8_t* servoValues, const uint8_t* servoSpeeds,
                    uint8_t numberOfServos) {
    const auto buffer = stagingBuffer(numberOfServos);
    if (!buffer) {
        return SERVO_ERR_WRITE;
    }
    const std::size_t n = numberOfServos;
    if (n > 0) {
        std::memcpy(buffer.get(), servoValues, n);
    }
    for (std::size_t i = 0; i < n; ++i) {
        buffer[n + i] = convertSpeed(servoSpeeds[i]);
    }
    // The length field is one byte: 128 servos and more wrap, and only 2n - 256 bytes travel.
    return writeOn(link, buffer.get(), static_cast<uint8_t>(2 * n), protocol::kSetAll);
}

uint8_t getServosOn(Link link, uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos) {
    const auto buffer = stagingBuffer(numberOfServos);
    if (!buffer) {
        return SERVO_ERR_READ;
    }
    const std::size_t n = numberOfServos;
    const uint8_t result =
        readOn(link, buffer.get(), static_cast<uint8_t>(2 * n), protocol::kGetAll, 0);
    if (result == SERVO_OK) {
        for (std::size_t i = 0; i < n; ++i) {
            servoValues[i] = buffer[i];
            servoSpeeds[i] = convertSpeed(buffer[n + i]);
        }
    }
    return result;
}

uint8_t isNotInMotionOn(Link link, uint8_t* isNotInMotionBool) {
    // Cleared before anything else, so a failed query reads "in motion".
    *isNotInMotionBool = 0;
    return onLink(link, [&](usb_dev_handle* handle) {
        // One attempt only, no pause.
        char flag = 0;
        const int rc =
            usb_control_msg(handle, kDeviceToHost, protocol::kAtRest, 0, 0, &flag, 1, kTimeoutMs);
        traceTransfer(protocol::kAtRest, 1, 1, rc);
        if (rc < 0) {
            return static_cast<std::uint8_t>(foundGone(link, rc) ? SERVO_ERR_OPEN : SERVO_ERR_READ);
        }
        *isNotInMotionBool = static_cast<uint8_t>(flag);
        return std::uint8_t{SERVO_OK};
    });
}

uint8_t setServo_usb(uint8_t servoNr, uint8_t servoIn, uint8_t servoSpeedIn) {
    return setServoOn(Link{}, servoNr, servoIn, servoSpeedIn);
}

uint8_t setConfigServo_usb(uint8_t servoNr, uint8_t servoMin, uint8_t servoMax) {
    return setConfigServoOn(Link{}, servoNr, servoMin, servoMax);
}

uint8_t getServo_usb(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed) {
    return getServoOn(Link{}, servoNr, servo, servoSpeed);
}

uint8_t getConfigServo_usb(uint8_t servoNr, uint8_t* servoMin, uint8_t* servoMax) {
    return getConfigServoOn(Link{}, servoNr, servoMin, servoMax);
}

uint8_t setServos_usb(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos) {
    return setServosOn(Link{}, servoValues, servoSpeeds, numberOfServos);
}

uint8_t getServos_usb(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos) {
    return getServosOn(Link{}, servoValues, servoSpeeds, numberOfServos);
}

uint8_t isNotInMotion_usb(uint8_t* isNotInMotionBool) {
    return isNotInMotionOn(Link{}, isNotInMotionBool);
}

} // namespace kinovex::usb
