#ifndef KINOVEX_SIM_THREADED_SERIAL_H
#define KINOVEX_SIM_THREADED_SERIAL_H

#include "firmware.h"
#include "options.h"
#include "serial_frontend.h"

#include <atomic>
#include <string>
#include <thread>

namespace kinovex::sim {

// A simulated controller inside the host's process: the firmware model behind its own
// pseudo-terminal, served on a thread and bound to one port index through KINOVEX_COM<port+1>,
// so that the library's serial driver finds it there.
class ThreadedSerialController {
  public:
    // Throws std::runtime_error with the reason when the pseudo-terminal cannot be created.
    ThreadedSerialController(int port, SimOptions options);
    // Stops serving and releases the port's binding.
    ~ThreadedSerialController();
    ThreadedSerialController(const ThreadedSerialController&) = delete;
    ThreadedSerialController& operator=(const ThreadedSerialController&) = delete;

    // The model the thread serves; look at it between exchanges, while the thread only waits.
    Firmware& firmware() { return firmware_; }
    // The path the host opens.
    const std::string& path() const { return frontend_.path(); }

  private:
    SimOptions options_;
    std::string variable_;
    Firmware firmware_;
    SerialFrontend frontend_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace kinovex::sim

#endif
