/*
 * Sends each servo operation either through the public functions or through a USB controller kept
 * open between calls. hold only asks for this; the next successful public call opens the
 * controller, and call uses it from then on. If opening fails or the controller disappears, the
 * public functions serve until release and a new hold.
 */
#include "device_link.h"

namespace kinovex::panel {

void DeviceLink::setUSB() {
    ops_.setUSB();
    usb_ = true;
}

void DeviceLink::setUART(std::uint8_t comport) {
    // Must come first: call looks at state_ and not at usb_, so a controller still held would go
    // on receiving the operations meant for the serial port.
    release();
    ops_.setUART(comport);
    usb_ = false;
}

void DeviceLink::hold() {
    // After GivenUp this does nothing until release has set the state back to Off.
    if (usb_ && state_ == State::Off && ops_.keptOpen.open != nullptr) {
        state_ = State::Wanted;
    }
}

void DeviceLink::release() {
    if (controller_ != nullptr) {
        ops_.keptOpen.close(controller_);
        controller_ = nullptr;
    }
    state_ = State::Off;
}

template <typename OnController, typename Public>
std::uint8_t DeviceLink::call(OnController onController, Public onPublic) {
    if (state_ == State::Open) {
        const std::uint8_t code = onController(controller_);
        // An error code from a controller that is still present is returned as it is. If it is
        // gone, the code is dropped and the same operation runs again through onPublic.
        if (ops_.keptOpen.present(controller_) != 0) {
            return code;
        }
        // Unplugged: the public operations look for it anew, and their answer counts.
        ops_.keptOpen.close(controller_);
        controller_ = nullptr;
        state_ = State::GivenUp;
    }
    const std::uint8_t code = onPublic();
    if (state_ == State::Wanted && code == 0) {
        // A failed open does not change the result, since the caller's operation has already
        // succeeded. The pointer is cleared so that release does not close it.
        state_ = ops_.keptOpen.open(&controller_) == 0 ? State::Open : State::GivenUp;
        if (state_ != State::Open) {
            controller_ = nullptr;
        }
    }
    return code;
}

std::uint8_t DeviceLink::setServo(std::uint8_t nr, std::uint8_t angle, std::uint8_t speed) {
    return call([&](kinovex_usb* c) { return ops_.keptOpen.setServo(c, nr, angle, speed); },
                [&] { return ops_.setServo(nr, angle, speed); });
}

std::uint8_t DeviceLink::getServo(std::uint8_t nr, std::uint8_t* angle, std::uint8_t* speed) {
    return call([&](kinovex_usb* c) { return ops_.keptOpen.getServo(c, nr, angle, speed); },
                [&] { return ops_.getServo(nr, angle, speed); });
}

std::uint8_t DeviceLink::setServos(std::uint8_t* angles, std::uint8_t* speeds, std::uint8_t count) {
    return call([&](kinovex_usb* c) { return ops_.keptOpen.setServos(c, angles, speeds, count); },
                [&] { return ops_.setServos(angles, speeds, count); });
}

std::uint8_t DeviceLink::getServos(std::uint8_t* angles, std::uint8_t* speeds, std::uint8_t count) {
    return call([&](kinovex_usb* c) { return ops_.keptOpen.getServos(c, angles, speeds, count); },
                [&] { return ops_.getServos(angles, speeds, count); });
}

std::uint8_t DeviceLink::setConfigServo(std::uint8_t nr, std::uint8_t min, std::uint8_t max) {
    return call([&](kinovex_usb* c) { return ops_.keptOpen.setConfigServo(c, nr, min, max); },
                [&] { return ops_.setConfigServo(nr, min, max); });
}

std::uint8_t DeviceLink::getConfigServo(std::uint8_t nr, std::uint8_t* min, std::uint8_t* max) {
    return call([&](kinovex_usb* c) { return ops_.keptOpen.getConfigServo(c, nr, min, max); },
                [&] { return ops_.getConfigServo(nr, min, max); });
}

std::uint8_t DeviceLink::isNotInMotion(std::uint8_t* flag) {
    return call([&](kinovex_usb* c) { return ops_.keptOpen.isNotInMotion(c, flag); },
                [&] { return ops_.isNotInMotion(flag); });
}

} // namespace kinovex::panel
