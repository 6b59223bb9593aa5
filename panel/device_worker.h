// The one thread that talks to the controller. The library serialises calls behind one lock,
// but its transport selection is one process-wide setting and a call can take seconds: so every
// call goes through here, in one ordered stream, while HTTP threads read the latest results and
// queue writes without waiting on the device. It reads only while someone is looking, and stops
// between two library calls when asked to. It composes three parts that own their state: the
// request queue, the read cycle and the motion; where two meet, it decides.
#ifndef KINOVEX_PANEL_DEVICE_WORKER_H
#define KINOVEX_PANEL_DEVICE_WORKER_H

#include "annotated_mutex.h"
#include "device_link.h"
#include "device_ops.h"
#include "read_cycle.h"
#include "request_queue.h"
#include "transport.h"
#include "worker_motion.h"

#include <playback.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kinovex::panel {

using Deadline = std::chrono::steady_clock::time_point;

// Results of a request the worker did not carry out in time, or gave up on because the panel is
// stopping; not library codes.
constexpr std::uint8_t kTimedOut = 254;
constexpr std::uint8_t kStopping = 255;
struct Snapshot {
    std::vector<ServoState> servos; // what the controller reported; holds only while state is Ok
    bool atRest = true;
    Transport transport = Transport::Usb;
    unsigned comport = 0;
    ReadState state = ReadState::Reading;
    std::uint8_t code = 0; // 0 unless Lost or CountMismatch: the library's code of the failed call
    Mismatch mismatch = Mismatch::None;
    unsigned mismatchServo = 0;
    std::int64_t updatedMs = 0; // wall clock of the last good read on this transport, 0: none
    std::int64_t sinceMs = 0;   // wall clock when the state last changed
    std::uint64_t reads = 0;    // reads of the targets finished, successful or not
    bool idle = false;          // reading has paused: nobody looked for a while
    std::optional<PlayState> playing;
    std::optional<PlayEnd> lastPlay;
};

struct WorkerTiming {
    std::chrono::milliseconds period{50};  // between read cycles while someone looks
    std::chrono::milliseconds retry{1000}; // before the next cycle after a failure
    std::chrono::milliseconds idleAfter{5000};
};

// The words of the log lines, from the caller (the panel's advice): the worker knows when the
// controller's state changes, not what to tell a person about it.
struct LogWords {
    std::function<std::string(Transport transport, unsigned comport)> link; // "over USB"
    // Why a snapshot that is not Ok shows no values; `servos` is the configured count.
    std::function<std::string(const Snapshot& snapshot, unsigned servos)> problem;
};

class DeviceWorker {
  public:
    // `log` receives one line for each change of the controller's state (lost, with the reason;
    // back), in `words`; by default it goes to standard error.
    DeviceWorker(DeviceOps ops, unsigned servos, Transport transport, unsigned comport,
                 LogWords words, WorkerTiming timing = {},
                 std::function<void(const std::string&)> log = {});
    ~DeviceWorker();
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;

    // Starts the thread and returns at once; the thread selects the transport and reads.
    void start();
    // Releases every waiting request with kStopping and joins the thread, which ends after the
    // library call it is in, if any.
    void stop();
    // The same, but waits for the thread only until `deadline`: false when it is still inside a
    // library call then (a USB device that stopped answering mid-transfer), and has been left to
    // run. The caller must then end the process without destroying the worker (std::_Exit), or
    // call stop(deadline) again until it returns true.
    bool stop(Deadline deadline);

    // The latest state, for a page or a client that looks at it: it keeps the worker reading,
    // and when there is no fresh read (nobody looked for a while, or nothing read yet on this
    // transport) it waits for one, until `deadline`.
    Snapshot look(Deadline deadline);
    // The latest state, without waiting and without counting as a look.
    Snapshot snapshot() const;

    // Each blocks until the device call that carries its value is done, or the deadline, and
    // returns that call's code, kTimedOut or kStopping. A newer value for the same servo replaces
    // one still queued: both callers then get the result of the newer one, so the queue holds at
    // most one entry per servo and kind. A value still queued at its deadline is withdrawn; one
    // already at the controller may still take effect.
    std::uint8_t setServo(unsigned nr, std::uint8_t angle, std::uint8_t speed, Deadline deadline);
    std::uint8_t setServos(const std::vector<std::uint8_t>& angles,
                           const std::vector<std::uint8_t>& speeds, Deadline deadline);
    std::uint8_t setLimits(unsigned nr, std::uint8_t min, std::uint8_t max, Deadline deadline);
    // Reads one servo now (target, speed and limits).
    ServoReading readServo(unsigned nr, Deadline deadline);
    // SERVO_OK once the transport is switched; the state is then Reading until the first read
    // on the new transport (look() waits for it).
    std::uint8_t switchTransport(Transport transport, unsigned comport, Deadline deadline);

    // Plays a move or a sequence, frame by frame between the reads, replacing whatever plays.
    // Returns once its one read of the servos is done: SERVO_OK when it plays, the read's code,
    // kRefused (why in *refusal), kReplaced, kTimedOut or kStopping. A write of a servo's target
    // (or a transport switch) stops it before it is carried out: the person's hand wins. When it
    // ends or is stopped, the speeds read at its start are written back with the last targets.
    std::uint8_t play(std::unique_ptr<motion::Playback> playback, PlayInfo info, Deadline deadline,
                      std::string* refusal = nullptr);
    // Stops what plays, the servos holding the last frame sent. Once it has returned SERVO_OK no
    // further frame is sent.
    StopResult stopPlaying(Deadline deadline);

    // Device calls made so far, and requests handed to the worker so far (for the tests).
    std::uint64_t deviceCalls() const;
    std::uint64_t requestsMade() const;

  private:
    std::uint8_t queueWrite(unsigned nr, WriteRequest value, Deadline deadline)
        KINOVEX_EXCLUDES(mutex_);
    void runJob(DeviceJob& job) KINOVEX_EXCLUDES(mutex_);
    void finish(const DeviceJob& job, std::uint8_t code) KINOVEX_REQUIRES(mutex_);
    void selectTransport(Transport transport, unsigned comport);
    // What a call of the read cycle found, into the snapshot (and the log).
    void publish(const CycleReport& report) KINOVEX_EXCLUDES(mutex_);
    void publishOk() KINOVEX_EXCLUDES(mutex_);
    void publishFailure(const CycleFailure& failure) KINOVEX_EXCLUDES(mutex_);
    bool stopRequested() const KINOVEX_EXCLUDES(mutex_);
    void touch() KINOVEX_REQUIRES(mutex_);
    // The state with the motion's.
    Snapshot current() const KINOVEX_REQUIRES(mutex_);
    // Motion, with the lock held: true when it did something.
    bool motionWork(MutexLock& lock) KINOVEX_REQUIRES(mutex_);
    // A motion's frame was sent: the state shows it, and a read cycle in flight shows its
    // targets instead of what it read before.
    void frameOvertakesRead(const MotionFrame& frame) KINOVEX_REQUIRES(mutex_);
    void loop() KINOVEX_EXCLUDES(mutex_);
    std::uint8_t count(std::uint8_t code);

    const DeviceOps ops_;
    const unsigned servoCount_;
    const WorkerTiming timing_;
    const LogWords words_;
    const std::function<void(const std::string&)> log_;
    // The worker's thread alone calls the controller, through it.
    DeviceLink link_;

    mutable Mutex mutex_;
    std::condition_variable wake_;  // the worker: a job arrived, a look, or stop
    std::condition_variable done_;  // the callers: a job finished, a read came in
    std::condition_variable ended_; // stop: the thread has left its loop
    bool stopping_ KINOVEX_GUARDED_BY(mutex_) = false;
    bool started_ KINOVEX_GUARDED_BY(mutex_) = false;
    bool threadEnded_ KINOVEX_GUARDED_BY(mutex_) = false;
    RequestQueue queue_ KINOVEX_GUARDED_BY(mutex_);
    Snapshot snapshot_ KINOVEX_GUARDED_BY(mutex_);
    std::chrono::steady_clock::time_point lastLook_ KINOVEX_GUARDED_BY(mutex_);
    bool wantRead_ KINOVEX_GUARDED_BY(mutex_) = false; // a look waits for a fresh read
    std::atomic<std::uint64_t> deviceCalls_{0};

    WorkerMotion motion_ KINOVEX_GUARDED_BY(mutex_);

    std::string loggedLine_ KINOVEX_GUARDED_BY(mutex_); // the problem last logged, empty while
                                                        // reads go well
    // The worker's thread alone uses it, with the lock or without.
    ReadCycle cycle_;

    std::thread thread_;
};

} // namespace kinovex::panel

#endif
