// libkinovex-ext: a USB controller kept open, with the library's own vendor requests on its handle.

#include "kinovex_ext.h"

#include "exported.h"
#include "kinovex_types.h"
#include "library_lock.h"
#include "servo_functions_general.h"
#include "usb/libusb0.h"
#include "usb/serial_pattern.h"
#include "usb/servo_functions_usb.h"

#include <new>

// Keeps one libusb handle open across many vendor requests, so the bus walk is paid for once, at
// opening. Both open functions hand the caller a heap object that owns the handle, and
// kinovex_usb_close releases the two together. In between, every request goes through
// onController, which passes the handle and the address of the gone flag to the shared USB
// functions as a usb::Link. Setters test their values before that step.
struct kinovex_usb {
    usb_dev_handle* handle = nullptr;
    // Requests reach this flag by address through usb::Link. No function here clears it, so it
    // lasts until the controller is closed.
    bool gone = false;
};

namespace {

namespace usb = kinovex::usb;
namespace general = kinovex::general;

// Each request under the lock: threads sharing a controller take turns request by request.
template <typename Request> unsigned char onController(kinovex_usb* controller, Request&& request) {
    if (controller == nullptr) {
        return SERVO_ERR_OPEN;
    }
    // Held until the request returns, its repeated attempts included, so two threads' transfers
    // never interleave on the handle.
    const kinovex::LibraryLock lock;
    return request(usb::Link{controller->handle, &controller->gone});
}

} // namespace

extern "C" {

unsigned char kinovex_usb_open(const char* serial_pattern, kinovex_usb** controller) {
    const kinovex::LibraryLock lock;
    *controller = nullptr;
    // Allocating before the bus walk means that running out of memory leaves no USB handle to
    // close.
    auto* opened = new (std::nothrow) kinovex_usb;
    if (opened == nullptr) {
        return SERVO_ERR_OPEN;
    }
    usb_init();
    if (usb::openController(usb::serialPattern(serial_pattern), &opened->handle) != SERVO_OK) {
        delete opened;
        return SERVO_ERR_OPEN;
    }
    *controller = opened;
    return SERVO_OK;
}

unsigned char kinovex_usb_open_selected(kinovex_usb** controller) {
    *controller = nullptr;
    // libkinovexWin's exported discovery, under libkinovexWin's lock: not this library's.
    usb_dev_handle* handle = nullptr;
    if (::openDevice_usb(&handle) != DEVICE_OK) {
        return SERVO_ERR_OPEN;
    }
    auto* opened = new (std::nothrow) kinovex_usb;
    if (opened == nullptr) {
        // Here the handle exists before the object that would own it, so a failed allocation has
        // to close it or it would leak.
        usb_close(handle);
        return SERVO_ERR_OPEN;
    }
    opened->handle = handle;
    *controller = opened;
    return SERVO_OK;
}

void kinovex_usb_close(kinovex_usb* controller) {
    if (controller == nullptr) {
        return;
    }
    {
        // Waits for a request under way before closing. No other thread may still be about to use
        // the controller, since it is deleted right after.
        const kinovex::LibraryLock lock;
        usb_close(controller->handle);
    }
    delete controller;
}

int kinovex_usb_present(const kinovex_usb* controller) {
    if (controller == nullptr) {
        return 0;
    }
    // A request in another thread may be writing the flag.
    const kinovex::LibraryLock lock;
    return controller->gone ? 0 : 1;
}

unsigned char kinovex_usb_set_servo(kinovex_usb* controller, unsigned char servo,
                                    unsigned char angle, unsigned char speed) {
    // Needs no device, so an angle or speed of 255 is refused without waiting for the lock.
    if (!general::bothAccepted(angle, speed)) {
        return SERVO_ERR_RANGE;
    }
    // Capturing by reference works because onController runs the lambda before it returns.
    return onController(controller,
                        [&](usb::Link link) { return usb::setServoOn(link, servo, angle, speed); });
}

unsigned char kinovex_usb_get_servo(kinovex_usb* controller, unsigned char servo,
                                    unsigned char* angle, unsigned char* speed) {
    return onController(controller,
                        [&](usb::Link link) { return usb::getServoOn(link, servo, angle, speed); });
}

unsigned char kinovex_usb_set_servos(kinovex_usb* controller, const unsigned char* angles,
                                     const unsigned char* speeds, unsigned char count) {
    // The arrays are read here and again for the transfer, so they must not change until the call
    // returns.
    if (!general::allAccepted(angles, speeds, count)) {
        return SERVO_ERR_RANGE;
    }
    return onController(
        controller, [&](usb::Link link) { return usb::setServosOn(link, angles, speeds, count); });
}

unsigned char kinovex_usb_get_servos(kinovex_usb* controller, unsigned char* angles,
                                     unsigned char* speeds, unsigned char count) {
    return onController(
        controller, [&](usb::Link link) { return usb::getServosOn(link, angles, speeds, count); });
}

unsigned char kinovex_usb_set_config_servo(kinovex_usb* controller, unsigned char servo,
                                           unsigned char min, unsigned char max) {
    // The limits are not compared with each other: a minimum of 200 with a maximum of 10 is sent
    // as it is.
    if (!general::bothAccepted(min, max)) {
        return SERVO_ERR_RANGE;
    }
    return onController(
        controller, [&](usb::Link link) { return usb::setConfigServoOn(link, servo, min, max); });
}

unsigned char kinovex_usb_get_config_servo(kinovex_usb* controller, unsigned char servo,
                                           unsigned char* min, unsigned char* max) {
    return onController(
        controller, [&](usb::Link link) { return usb::getConfigServoOn(link, servo, min, max); });
}

unsigned char kinovex_usb_is_not_in_motion(kinovex_usb* controller, unsigned char* at_rest) {
    // Tested here as well because onController would return without writing the flag.
    if (controller == nullptr) {
        // As libkinovexWin: a failed query reads "in motion".
        *at_rest = 0;
        return SERVO_ERR_OPEN;
    }
    return onController(controller,
                        [&](usb::Link link) { return usb::isNotInMotionOn(link, at_rest); });
}

} // extern "C"
