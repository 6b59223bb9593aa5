// The one thread that talks to the controller. The library is a single process-wide state and
// not thread-safe, so every call goes through here, one at a time, while HTTP threads read the
// latest results and queue writes.
#ifndef KINOVEX_PANEL_DEVICE_WORKER_H
#define KINOVEX_PANEL_DEVICE_WORKER_H

#include "options.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kinovex::panel {

// The nine public operations; tests hand in fakes.
struct DeviceOps {
    void (*setUSB)();
    void (*setUART)(std::uint8_t comport);
    std::uint8_t (*setServo)(std::uint8_t nr, std::uint8_t angle, std::uint8_t speed);
    std::uint8_t (*getServo)(std::uint8_t nr, std::uint8_t* angle, std::uint8_t* speed);
    std::uint8_t (*setServos)(std::uint8_t* angles, std::uint8_t* speeds, std::uint8_t count);
    std::uint8_t (*getServos)(std::uint8_t* angles, std::uint8_t* speeds, std::uint8_t count);
    std::uint8_t (*setConfigServo)(std::uint8_t nr, std::uint8_t min, std::uint8_t max);
    std::uint8_t (*getConfigServo)(std::uint8_t nr, std::uint8_t* min, std::uint8_t* max);
    std::uint8_t (*isNotInMotion)(std::uint8_t* flag);
};

DeviceOps libraryOps();

// The result of a request the panel gave up on because it is stopping; not a library code.
constexpr std::uint8_t kStopping = 255;

struct ServoState {
    std::uint8_t angle = 0;
    std::uint8_t speed = 0;
    std::uint8_t min = 0;
    std::uint8_t max = 254;
};

struct Snapshot {
    std::vector<ServoState> servos;
    bool atRest = true;
    Transport transport = Transport::Usb;
    unsigned comport = 0;
    std::int64_t updatedMs = 0; // wall clock of the last complete read, 0 before the first
    std::uint8_t code = 0;      // 0 when the latest read succeeded, else the library's code
    std::uint64_t reads = 0;    // read cycles finished, successful or not
};

struct ServoReading {
    std::uint8_t code = 0;
    ServoState servo;
};

class DeviceWorker {
  public:
    DeviceWorker(DeviceOps ops, unsigned servos, Transport transport, unsigned comport,
                 std::chrono::milliseconds period);
    ~DeviceWorker();
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;

    // Starts the thread and returns once the first read cycle is done.
    void start();
    // Releases every waiting request with kStopping and joins the thread.
    void stop();

    Snapshot snapshot() const;

    // Each blocks until the device call that carries its value is done and returns that call's
    // code. A newer value for the same servo replaces one still queued: both callers then get
    // the result of the newer one, so the queue holds at most one entry per servo and kind.
    std::uint8_t setServo(unsigned nr, std::uint8_t angle, std::uint8_t speed);
    std::uint8_t setServos(const std::vector<std::uint8_t>& angles,
                           const std::vector<std::uint8_t>& speeds);
    std::uint8_t setLimits(unsigned nr, std::uint8_t min, std::uint8_t max);
    // Reads one servo now (target, speed and limits).
    ServoReading readServo(unsigned nr);
    // Selects the transport and reads everything on it before returning.
    void switchTransport(Transport transport, unsigned comport);

    // Device calls made so far, and requests handed to the worker so far (for the tests of
    // the queue).
    std::uint64_t deviceCalls() const;
    std::uint64_t requestsMade() const;

  private:
    // A queued write: the newest value and its ticket, and the last ticket carried out.
    struct Slot {
        bool pending = false;
        std::uint64_t ticket = 0;
        std::vector<std::uint8_t> values;
        std::uint64_t doneTicket = 0;
        std::uint8_t doneCode = 0;
    };
    struct ReadJob {
        unsigned nr;
        std::uint64_t ticket;
        bool done = false;
        ServoReading result;
    };
    enum class Kind { Servo, Limits, All, Transport, Read };
    struct Job {
        Kind kind;
        unsigned nr = 0;
        std::uint64_t ticket = 0;
        std::vector<std::uint8_t> values;
        std::shared_ptr<ReadJob> read;
    };

    std::uint8_t queueWrite(Slot& slot, std::vector<std::uint8_t> values,
                            std::unique_lock<std::mutex>& lock);
    bool takeJob(Job& job);
    void runJob(Job& job);
    void finish(Slot& slot, std::uint64_t ticket, std::uint8_t code);
    void readCycle(bool allLimits);
    void loop();
    std::uint8_t count(std::uint8_t code);

    const DeviceOps ops_;
    const unsigned servoCount_;
    const std::chrono::milliseconds period_;

    mutable std::mutex mutex_;
    std::condition_variable wake_; // the worker: a job arrived or stop
    std::condition_variable done_; // the callers: a job finished
    bool stopping_ = false;
    std::uint64_t nextTicket_ = 0;
    std::vector<Slot> servoSlots_;
    std::vector<Slot> limitSlots_;
    Slot allSlot_;
    Slot transportSlot_;
    std::deque<std::shared_ptr<ReadJob>> reads_;
    Snapshot snapshot_;
    std::atomic<std::uint64_t> deviceCalls_{0};

    // Worker-only state.
    unsigned limitCursor_ = 0;
    bool readAllLimits_ = true;

    std::thread thread_;
};

} // namespace kinovex::panel

#endif
