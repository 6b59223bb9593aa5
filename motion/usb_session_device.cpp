/*
 * Runs each servo request on a USB controller kept open between calls, or through the fallback
 * device when none is open. The five request methods all pass call() two versions of the same
 * request, and call() alone decides which one runs and when the controller is opened or closed. A
 * session starts only after a fallback call has succeeded, so the first request goes through the
 * fallback.
 */
#include "usb_session_device.h"

#include <KinovexLib.h>
#include <kinovex_ext.h>

#include <cstdlib>
#include <utility>

namespace kinovex::motion {

UsbSessionDevice::UsbSessionDevice(Device& fallback, Selection selection)
    : fallback_(fallback), selection_(std::move(selection)) {}

// owned_ is declared before fallback_ and so is initialised first; the reference is bound to
// *owned_, which requires a non-null pointer.
UsbSessionDevice::UsbSessionDevice(std::unique_ptr<Device> fallback, Selection selection)
    : owned_(std::move(fallback)), fallback_(*owned_), selection_(std::move(selection)) {}

UsbSessionDevice::~UsbSessionDevice() {
    close();
}

void UsbSessionDevice::close() {
    kinovex_usb_close(session_);
    session_ = nullptr;
}

template <typename OnSession, typename OnFallback>
std::uint8_t UsbSessionDevice::call(OnSession onSession, OnFallback onFallback) {
    const std::optional<std::string> pattern = selection_();
    // With a session opened for "A1", a selection of "B2" or of nothing closes it here, and this
    // same call then goes on to the fallback.
    if (session_ != nullptr && (!pattern || *pattern != pattern_)) {
        close(); // another transport, or another controller, selected between two calls
    }
    if (session_ != nullptr) {
        const std::uint8_t code = onSession(session_);
        // While the controller is still present its code is final, errors included. Once it is
        // gone that code is dropped and the request is made a second time through the fallback.
        if (kinovex_usb_present(session_) != 0) {
            return code;
        }
        close(); // unplugged: the public operations look for it anew and say what became of it
    }
    const std::uint8_t code = onFallback();
    if (code == SERVO_OK && pattern && !openFailed_) {
        // Found by the library's own discovery, under its lock, as its operations find it.
        if (kinovex_usb_open_selected(&session_) == SERVO_OK) {
            // The pattern read before the fallback ran is kept, so a selection that changed
            // meanwhile shows as a mismatch on the next call.
            pattern_ = *pattern;
            ++opens_;
        } else {
            // Nothing clears this flag: after one failed open the device stays on its fallback for
            // the rest of its life.
            openFailed_ = true;
        }
    }
    return code;
}

std::uint8_t UsbSessionDevice::getServos(std::uint8_t* angles, std::uint8_t* speeds,
                                         std::uint8_t count) {
    return call([&](kinovex_usb* c) { return kinovex_usb_get_servos(c, angles, speeds, count); },
                [&] { return fallback_.getServos(angles, speeds, count); });
}

std::uint8_t UsbSessionDevice::setServos(std::uint8_t* angles, std::uint8_t* speeds,
                                         std::uint8_t count) {
    return call([&](kinovex_usb* c) { return kinovex_usb_set_servos(c, angles, speeds, count); },
                [&] { return fallback_.setServos(angles, speeds, count); });
}

std::uint8_t UsbSessionDevice::setConfigServo(std::uint8_t servo, std::uint8_t min,
                                              std::uint8_t max) {
    return call([&](kinovex_usb* c) { return kinovex_usb_set_config_servo(c, servo, min, max); },
                [&] { return fallback_.setConfigServo(servo, min, max); });
}

std::uint8_t UsbSessionDevice::getConfigServo(std::uint8_t servo, std::uint8_t* min,
                                              std::uint8_t* max) {
    return call([&](kinovex_usb* c) { return kinovex_usb_get_config_servo(c, servo, min, max); },
                [&] { return fallback_.getConfigServo(servo, min, max); });
}

std::uint8_t UsbSessionDevice::isNotInMotion(std::uint8_t* atRest) {
    return call([&](kinovex_usb* c) { return kinovex_usb_is_not_in_motion(c, atRest); },
                [&] { return fallback_.isNotInMotion(atRest); });
}

std::optional<std::string> usbSerialSelection() {
    // An unset variable gives "", any controller, and never an empty optional, which call() would
    // take as another transport.
    const char* pattern = std::getenv("KINOVEX_USB_SERIAL");
    return std::string(pattern != nullptr ? pattern : "");
}

} // namespace kinovex::motion
