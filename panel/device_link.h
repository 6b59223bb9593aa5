// The worker's calls to the controller: the public operations, or, while a motion plays over
// USB, a controller kept open (libkinovex-ext), so that a motion costs one walk of the buses
// instead of one for every frame and every read between the frames. The calls have the public
// operations' names and codes either way. Used on the worker's thread only.
//
// The first call of a motion goes through the public operations, and only once it has reached
// the controller is it opened (one walk of the buses): a controller that is not there costs no
// more than it did, and its answer is the library's. A kept-open controller found unplugged is
// closed, and the call that found it is made again through the public operations, whose answer
// counts (they look for the controller anew), as do the rest of that motion's calls: an unplug
// ends the motion with the library's own code.
#ifndef KINOVEX_PANEL_DEVICE_LINK_H
#define KINOVEX_PANEL_DEVICE_LINK_H

#include "device_ops.h"

#include <cstdint>

namespace kinovex::panel {

class DeviceLink {
  public:
    explicit DeviceLink(const DeviceOps& ops) : ops_(ops) {}
    ~DeviceLink() { release(); }
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // The transport; a switch away from USB closes a controller held open.
    void setUSB();
    void setUART(std::uint8_t comport);

    // From now until release(), keeps the controller open when the transport is USB, from the
    // first call that succeeds through the public operations on. When the open fails, or the
    // controller is found unplugged later, the calls go through them until the next hold().
    void hold();
    void release();
    bool held() const { return state_ == State::Open; }

    std::uint8_t setServo(std::uint8_t nr, std::uint8_t angle, std::uint8_t speed);
    std::uint8_t getServo(std::uint8_t nr, std::uint8_t* angle, std::uint8_t* speed);
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds, std::uint8_t count);
    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds, std::uint8_t count);
    std::uint8_t setConfigServo(std::uint8_t nr, std::uint8_t min, std::uint8_t max);
    std::uint8_t getConfigServo(std::uint8_t nr, std::uint8_t* min, std::uint8_t* max);
    std::uint8_t isNotInMotion(std::uint8_t* flag);

  private:
    template <typename OnController, typename Public>
    std::uint8_t call(OnController onController, Public onPublic);

    enum class State { Off, Wanted, Open, GivenUp };

    const DeviceOps& ops_;
    bool usb_ = false;
    State state_ = State::Off;
    kinovex_usb* controller_ = nullptr;
};

} // namespace kinovex::panel

#endif
