/*
 * Opens the pseudo-terminal, publishes its path in the environment, then starts the thread that
 * serves it. Teardown stops and joins that thread before the members it uses are destroyed.
 */
#include "threaded_serial.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace kinovex::sim {

ThreadedSerialController::ThreadedSerialController(int port, SimOptions options)
    : options_(std::move(options)), variable_("KINOVEX_COM" + std::to_string(port + 1)),
      firmware_(options_.servos, options_.motion), frontend_(firmware_, options_) {
    std::string error;
    if (!frontend_.open(error)) {
        throw std::runtime_error(error);
    }
    ::setenv(variable_.c_str(), frontend_.path().c_str(), 1);
    // Started last, so a throw above leaves no running thread.
    thread_ = std::thread([this] { frontend_.serve(stop_); });
}

ThreadedSerialController::~ThreadedSerialController() {
    stop_ = true;
    thread_.join();
    ::unsetenv(variable_.c_str());
}

} // namespace kinovex::sim
