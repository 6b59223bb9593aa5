/*
 * Joins a simulated firmware to a serial front end and serves it on a background thread for the
 * object's lifetime. The constructor opens the line and publishes its path in the environment
 * before the thread starts; the destructor stops and joins it.
 */
#ifndef KINOVEX_BENCH_SIM_CONTROLLER_H
#define KINOVEX_BENCH_SIM_CONTROLLER_H

// The simulator's controller on its own pty, served on a thread and bound to a port index.

#include "firmware.h"
#include "options.h"
#include "serial_frontend.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace kinovex::bench {

class SimController {
  public:
    SimController(int port, sim::SimOptions options)
        : options_(std::move(options)), firmware_(options_.servos, false),
          frontend_(firmware_, options_) {
        std::string error;
        if (!frontend_.open(error))
            throw std::runtime_error(error);
        // Port indexes count from 0 but the variables from 1: port 0 sets KINOVEX_COM1, replacing
        // any earlier value.
        setenv(("KINOVEX_COM" + std::to_string(port + 1)).c_str(), frontend_.path().c_str(), 1);
        thread_ = std::thread([this] { frontend_.serve(stop_); });
    }
    ~SimController() {
        stop_ = true;
        thread_.join();
    }
    const std::string& path() const { return frontend_.path(); }

  private:
    // Declaration order matters: firmware_ and frontend_ are built from the members above them.
    sim::SimOptions options_;
    sim::Firmware firmware_;
    sim::SerialFrontend frontend_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace kinovex::bench

#endif
