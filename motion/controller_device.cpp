/*
 * Wraps the library's free functions as a Device bound to one controller, and picks how that
 * device is kept. Each operation runs select() and then the library call, with the result code
 * passed back unchanged. The two steps take no lock here, so calls for different controllers must
 * not interleave.
 */
#include "controller_device.h"

#include "environment.h"
#include "usb_session_device.h"

#include <KinovexLib.h>

#include <optional>
#include <string>

namespace kinovex::motion {

namespace {

class SelectingDevice : public Device {
  public:
    explicit SelectingDevice(const Controller& controller) : controller_(controller) {}
    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        select();
        // The leading :: matters: without it the name would find this member function, which would
        // call itself without end.
        return ::getServos(angles, speeds, count);
    }
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        select();
        return ::setServos(angles, speeds, count);
    }
    std::uint8_t setConfigServo(std::uint8_t servo, std::uint8_t min, std::uint8_t max) override {
        select();
        return ::setConfigServo(servo, min, max);
    }
    std::uint8_t getConfigServo(std::uint8_t servo, std::uint8_t* min, std::uint8_t* max) override {
        select();
        return ::getConfigServo(servo, min, max);
    }
    std::uint8_t isNotInMotion(std::uint8_t* atRest) override {
        select();
        return ::isNotInMotion(atRest);
    }

  private:
    void select() {
        if (controller_.usb) {
            // Written on every USB call, even for a controller without a pattern, so that one set
            // for another controller does not stay in force.
            kinovex::cli::setEnvironment("KINOVEX_USB_SERIAL", controller_.usbSerial.value_or(""));
            setUSB();
        } else {
            setUART(static_cast<std::uint8_t>(controller_.port));
        }
    }
    // A copy, so the device may outlive the Controller it was made from.
    Controller controller_;
};

} // namespace

std::unique_ptr<Device> controllerDevice(const Controller& controller, KeepOpen keepOpen) {
    auto selecting = std::make_unique<SelectingDevice>(controller);
    // A serial controller gets the plain selecting device whatever keepOpen says.
    if (!controller.usb || keepOpen == KeepOpen::No) {
        return selecting;
    }
    const std::string pattern = controller.usbSerial.value_or("");
    return std::make_unique<UsbSessionDevice>(
        std::move(selecting), [pattern] { return std::optional<std::string>(pattern); });
}

} // namespace kinovex::motion
