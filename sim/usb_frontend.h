#ifndef KINOVEX_SIM_USB_FRONTEND_H
#define KINOVEX_SIM_USB_FRONTEND_H

#include "command_runner.h"
#include "glib_holders.h"
#include "options.h"
#include "temp_folder.h"
#include "usb_controller.h"

#include <umockdev.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kinovex::sim {

// The controllers' USB side: a umockdev testbed with one device node for each serial number, in
// that order on bus 1, whose control transfers are answered here while the command runs with
// the umockdev preload and talks to them through the real libusb. Single-threaded; step()
// drives it.
class UsbFrontend {
  public:
    explicit UsbFrontend(const SimOptions& options);
    ~UsbFrontend();
    UsbFrontend(const UsbFrontend&) = delete;
    UsbFrontend& operator=(const UsbFrontend&) = delete;

    // Creates the folder, the testbed and the devices (and opens the log); false with a reason
    // on failure. Call it before any thread exists.
    bool open(std::string& error);
    // The variables that let a command see the emulated bus, and reach the serial ports named
    // by KINOVEX_COMn under /dev through links.
    Environment environment() const;

    // Answers the transfers that have arrived, waiting at most maxWaitMs for one.
    void step(int maxWaitMs);

    // The controllers in bus order.
    std::vector<std::unique_ptr<UsbController>>& controllers() { return controllers_; }

  private:
    static gboolean onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    bool plugIn(std::string& error);
    bool linkSerialPorts(std::string& error);
    UsbController* controllerAt(const char* devnode);
    void controlTransfer(UsbController& controller, UMockdevIoctlClient* client);
    void unplug(const UsbController& controller);

    SimOptions options_;
    TempFolder folder_;
    struct FileClose {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, FileClose> log_;
    GObjectHolder<UMockdevTestbed> testbed_;
    GObjectHolder<UMockdevIoctlBase> handler_;
    std::string root_;
    std::vector<std::unique_ptr<UsbController>> controllers_;
    std::vector<std::string> nodes_; // the device node of each controller
    Environment serialPortLinks_;    // KINOVEX_COMn pointed at a link to its device under /dev
};

} // namespace kinovex::sim

#endif
