#ifndef KINOVEX_SIM_SERIAL_FRONTEND_H
#define KINOVEX_SIM_SERIAL_FRONTEND_H

#include "firmware.h"
#include "options.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>

namespace kinovex::sim {

// The controller's serial side on a pseudo-terminal: one request line in, one acknowledgement or
// reply line out. Single-threaded; step() or serve() drive it from one thread.
class SerialFrontend {
  public:
    SerialFrontend(Firmware& firmware, const SimOptions& options);
    ~SerialFrontend();
    SerialFrontend(const SerialFrontend&) = delete;
    SerialFrontend& operator=(const SerialFrontend&) = delete;

    // Creates the pseudo-terminal (and opens the log); false with a reason on failure.
    bool open(std::string& error);
    // The path the host opens.
    const std::string& path() const { return path_; }

    // Takes what the host sent and sends what is due, waiting at most maxWaitMs for input.
    void step(int maxWaitMs);
    // Steps until stop becomes true; notices it within 20 ms.
    void serve(const std::atomic<bool>& stop);

    // The answer the firmware gives to one request line (newline included), before any
    // misbehaviour; nothing for a request it cannot carry out. Public for tests.
    std::optional<std::string> answer(const std::string& line);

  private:
    struct Request {
        std::int64_t dueUs;
        std::string line;
    };
    struct OutByte {
        std::int64_t dueUs;
        unsigned char byte;
    };

    void receive(std::int64_t nowUs);
    void handleDue(std::int64_t nowUs);
    void flushDue(std::int64_t nowUs);
    void advanceMotion(std::int64_t nowUs);
    void log(const char* what, const std::string& bytes);

    Firmware& firmware_;
    SimOptions options_;
    int master_ = -1;
    int slave_ = -1; // held so the master never sees a hang-up while the host has the port closed
    std::string path_;
    std::FILE* log_ = nullptr;

    std::string line_;
    std::deque<Request> requests_;
    std::deque<OutByte> out_;
    std::int64_t rxFreeUs_ = 0;
    std::int64_t txFreeUs_ = 0;
    unsigned requestsSeen_ = 0; // for --silent-after
    std::int64_t motionUs_ = 0;
};

} // namespace kinovex::sim

#endif
