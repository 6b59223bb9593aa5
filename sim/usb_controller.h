#ifndef KINOVEX_SIM_USB_CONTROLLER_H
#define KINOVEX_SIM_USB_CONTROLLER_H

#include "firmware.h"
#include "options.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kinovex::sim {

// The setup packet of a control transfer, as the host sent it.
struct Setup {
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;
};

// What the device does with a control transfer: the IN bytes (already cut to wLength), or an
// errno that fails the transfer.
struct Reply {
    int error = 0;
    std::vector<std::uint8_t> in;
};

// One emulated USB controller: its descriptors, its own firmware state and its own count of
// vendor transfers, for the fault options. Knows nothing of how the transfers reach it.
class UsbController {
  public:
    // busNumber and deviceNumber only name the controller in the log.
    UsbController(const SimOptions& options, std::string serialNumber, unsigned busNumber,
                  unsigned deviceNumber);

    // The node file's content: the device descriptor followed by the configuration descriptor.
    std::vector<std::uint8_t> descriptors() const;
    // Answers one control transfer; out holds the OUT data stage (wLength bytes). Writes a line
    // to log when it is not null.
    Reply transfer(const Setup& setup, const std::vector<std::uint8_t>& out, std::FILE* log);

    const std::string& serialNumber() const { return serial_; }
    unsigned deviceNumber() const { return deviceNumber_; }
    Firmware& firmware() { return firmware_; }
    // Pulled out (--unplug-after): the front end takes its node off the bus.
    bool unplugged() const { return unplugged_; }

  private:
    Reply standardRequest(const Setup& setup) const;
    Reply vendorRequest(const Setup& setup, const std::vector<std::uint8_t>& out);
    void advanceFirmware();
    void logTransfer(std::FILE* log, const Setup& setup, const std::vector<std::uint8_t>& out,
                     const Reply& reply) const;

    SimOptions options_;
    std::string serial_;
    unsigned busNumber_;
    unsigned deviceNumber_;
    Firmware firmware_;
    unsigned vendorTransfers_ = 0;
    bool unplugged_ = false;
    std::chrono::steady_clock::time_point lastRequest_ = std::chrono::steady_clock::now();
};

} // namespace kinovex::sim

#endif
