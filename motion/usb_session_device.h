// A USB controller kept open for as long as the device lives (a move, a sequence), through
// libkinovex-ext: each call is one request on the open handle instead of a walk of the buses, an
// open and three string reads before it. The controller is found by libkinovexWin's own
// discovery (kinovex_usb_open_selected: under its lock, with KINOVEX_USB_SERIAL's pattern), so it
// is the one the public operations reach, and other threads may go on calling the library. The
// public operations stay the reference: the first call goes through them (so a controller that is
// missing fails as it always has), and so does every call the kept-open controller cannot serve.
#ifndef KINOVEX_MOTION_USB_SESSION_DEVICE_H
#define KINOVEX_MOTION_USB_SESSION_DEVICE_H

#include "device.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

struct kinovex_usb;

namespace kinovex::motion {

class UsbSessionDevice : public Device {
  public:
    // What the caller has selected, asked before every call: the USB serial pattern in effect
    // ("" for any controller), or nothing when the calls are not for USB now (another transport).
    // A change closes the kept-open controller; the fallback's next success opens the new one.
    using Selection = std::function<std::optional<std::string>()>;

    // `fallback` is the same controller through the public operations, used for the first call,
    // while the selection is not USB, where the controller cannot be opened, and for a call that
    // finds the kept-open controller unplugged (the public operations look for it anew, and their
    // code is the one returned). After such a call succeeds the controller is opened again; a
    // controller that the public operations reach but an open does not is left to them.
    UsbSessionDevice(Device& fallback, Selection selection);
    // The same, owning its fallback.
    UsbSessionDevice(std::unique_ptr<Device> fallback, Selection selection);
    ~UsbSessionDevice() override;
    UsbSessionDevice(const UsbSessionDevice&) = delete;
    UsbSessionDevice& operator=(const UsbSessionDevice&) = delete;

    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds, std::uint8_t count) override;
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds, std::uint8_t count) override;
    std::uint8_t setConfigServo(std::uint8_t servo, std::uint8_t min, std::uint8_t max) override;
    std::uint8_t getConfigServo(std::uint8_t servo, std::uint8_t* min, std::uint8_t* max) override;
    std::uint8_t isNotInMotion(std::uint8_t* atRest) override;

    // Whether the next call goes to a kept-open controller, and how often one was opened.
    bool keptOpen() const { return session_ != nullptr; }
    unsigned opens() const { return opens_; }

  private:
    template <typename OnSession, typename OnFallback>
    std::uint8_t call(OnSession onSession, OnFallback onFallback);
    void close();

    std::unique_ptr<Device> owned_;
    Device& fallback_;
    Selection selection_;
    kinovex_usb* session_ = nullptr;
    std::string pattern_; // the session's
    bool openFailed_ = false;
    unsigned opens_ = 0;
};

// KINOVEX_USB_SERIAL's pattern, read on every call: the selection of a program on USB alone.
std::optional<std::string> usbSerialSelection();

} // namespace kinovex::motion

#endif
