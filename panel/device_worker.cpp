/*
 * Runs calls to the servo controller on one thread and hands their results to the threads that
 * ask. Callers put writes, single reads, plays and stops into the queue or the motion under
 * mutex_, wake the thread through wake_, and wait on done_ until their answer or their deadline
 * comes. The loop gives motion the first turn, then shares its time between queued requests and
 * the steps of a read cycle, releasing mutex_ around runJob and cycle steps. Read results go into
 * snapshot_, which look() and snapshot() copy out. start() launches the thread, and a stop sets
 * stopping_, which ends both the loop and the waits.
 */
#include "device_worker.h"

#include <KinovexLib.h>

#include <algorithm>
#include <cstdio>

namespace kinovex::panel {

// The entries are matched to the fields of DeviceOps by position. Several neighbours share one
// type (setServo and setConfigServo, getServo and getConfigServo, setServos and getServos), so a
// swapped pair would still compile and call the wrong operation.
DeviceOps libraryOps() {
    DeviceOps ops{setUSB,    setUART,        setServo,       getServo,     setServos,
                  getServos, setConfigServo, getConfigServo, isNotInMotion};
    // Positional as well, in the field order of KeptOpenOps; here too the set and get calls for a
    // servo and for its limits have matching types.
    ops.keptOpen = KeptOpenOps{kinovex_usb_open_selected,    kinovex_usb_close,
                               kinovex_usb_set_servo,        kinovex_usb_get_servo,
                               kinovex_usb_set_servos,       kinovex_usb_get_servos,
                               kinovex_usb_set_config_servo, kinovex_usb_get_config_servo,
                               kinovex_usb_is_not_in_motion, kinovex_usb_present};
    return ops;
}

namespace {

using Clock = std::chrono::steady_clock;

// Wall time is for the stamps shown in the snapshot. Waits and deadlines use the steady clock,
// which a change of the system time does not move.
std::int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void toStandardError(const std::string& line) {
    std::fprintf(stderr, "kinovex-panel: %s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace

// The order of the members in the class matters here: link_ keeps a reference to ops_, and motion_
// and cycle_ are given link_ and deviceCalls_, so those must be declared, and thus built, earlier.
// link_ is bound to the member ops_, not to the parameter, which is gone after construction.
DeviceWorker::DeviceWorker(DeviceOps ops, unsigned servos, Transport transport, unsigned comport,
                           LogWords words, WorkerTiming timing,
                           std::function<void(const std::string&)> log)
    : ops_(ops), servoCount_(servos), timing_(timing), words_(std::move(words)),
      log_(log ? std::move(log) : toStandardError), link_(ops_), queue_(servos),
      motion_(link_, deviceCalls_,
              [this](const MotionFrame& frame)
                  KINOVEX_REQUIRES(mutex_) { frameOvertakesRead(frame); }),
      cycle_(link_, servos, deviceCalls_, [this] { return stopRequested(); }) {
    snapshot_.servos.resize(servos);
    snapshot_.transport = transport;
    snapshot_.comport = comport;
    snapshot_.sinceMs = wallClockMs();
}

DeviceWorker::~DeviceWorker() {
    stop();
}

void DeviceWorker::start() {
    {
        // Starting counts as a look: the first reads tell the log whether a controller is there.
        MutexLock lock(mutex_);
        lastLook_ = Clock::now();
        // Tells stop(deadline) that there is a thread whose end it has to wait for; without a
        // start, threadEnded_ would never become true.
        started_ = true;
    }
    thread_ = std::thread([this] {
        loop();
        MutexLock lock(mutex_);
        // Set under the lock, so that stop(deadline) cannot miss it between testing the flag and
        // going to sleep.
        threadEnded_ = true;
        ended_.notify_all();
    });
}

void DeviceWorker::stop() {
    {
        MutexLock lock(mutex_);
        // The flag is set under the lock before the notifications, so a thread about to wait
        // either sees it or is already waiting and gets woken.
        stopping_ = true;
    }
    wake_.notify_all();
    done_.notify_all();
    // Not joinable when the thread was never started, was joined by an earlier stop or was
    // detached, so the destructor may call this again after an explicit stop.
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool DeviceWorker::stop(Deadline deadline) {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        done_.notify_all();
        // The wait releases mutex_, which the worker needs in order to leave its loop and set
        // threadEnded_.
        if (started_ &&
            !ended_.wait_until(lock.native(), deadline,
                               [this]() KINOVEX_REQUIRES(mutex_) { return threadEnded_; })) {
            // Detached so that destroying thread_ does not terminate the process. The thread still
            // uses this object. A later call finds it no longer joinable but can still wait for
            // threadEnded_.
            if (thread_.joinable()) {
                thread_.detach();
            }
            return false;
        }
    }
    stop();
    return true;
}

// Called with mutex_ held. Requests count as looks too, so a client that only writes also keeps
// the reads going for idleAfter.
void DeviceWorker::touch() {
    lastLook_ = Clock::now();
}

Snapshot DeviceWorker::look(Deadline deadline) {
    MutexLock lock(mutex_);
    touch();
    // While a motion plays the frames say where the servos are headed, and a read would have to
    // wait for a gap between them.
    if (!stopping_ && !motion_.playing() &&
        (snapshot_.idle || snapshot_.state == ReadState::Reading)) {
        // A failed read raises the counter as well, so an absent controller ends the wait with its
        // failure. With reads at 7, the look returns at 8, whatever that read found.
        const std::uint64_t before = snapshot_.reads;
        wantRead_ = true;
        wake_.notify_one();
        done_.wait_until(lock.native(), deadline, [&]() KINOVEX_REQUIRES(mutex_) {
            return stopping_ || snapshot_.reads > before;
        });
    }
    return current();
}

Snapshot DeviceWorker::snapshot() const {
    MutexLock lock(mutex_);
    return current();
}

// The motion keeps its own state, so it is joined to the copy here and snapshot_ itself never
// carries it.
Snapshot DeviceWorker::current() const {
    Snapshot snapshot = snapshot_;
    snapshot.playing = motion_.state();
    snapshot.lastPlay = motion_.lastPlay();
    return snapshot;
}

std::uint64_t DeviceWorker::deviceCalls() const {
    return deviceCalls_.load();
}

std::uint64_t DeviceWorker::requestsMade() const {
    MutexLock lock(mutex_);
    return queue_.made();
}

// Wraps a call's result: the argument is evaluated first, so the counter rises once the call has
// returned.
std::uint8_t DeviceWorker::count(std::uint8_t code) {
    deviceCalls_.fetch_add(1);
    return code;
}

std::uint8_t DeviceWorker::queueWrite(unsigned nr, WriteRequest value, Deadline deadline) {
    MutexLock lock(mutex_);
    if (stopping_) {
        return kStopping;
    }
    touch();
    const Ticket ticket = queue_.write(nr, std::move(value));
    wake_.notify_one();
    std::optional<std::uint8_t> code;
    // The predicate stores the outcome as it tests it, and wait_until tests once more at the
    // deadline, so a result that arrives just then is still returned.
    done_.wait_until(lock.native(), deadline, [&]() KINOVEX_REQUIRES(mutex_) {
        code = queue_.outcome(ticket);
        return code || stopping_;
    });
    // Looked at before stopping_, so a write that was carried out reports its own code even while
    // the worker is stopping.
    if (code) {
        return *code;
    }
    if (stopping_) {
        return kStopping;
    }
    queue_.withdraw(ticket);
    return kTimedOut;
}

std::uint8_t DeviceWorker::setServo(unsigned nr, std::uint8_t angle, std::uint8_t speed,
                                    Deadline deadline) {
    return queueWrite(nr, ServoTarget{angle, speed}, deadline);
}

std::uint8_t DeviceWorker::setServos(const std::vector<std::uint8_t>& angles,
                                     const std::vector<std::uint8_t>& speeds, Deadline deadline) {
    // runJob does not use the servo number for this kind of request, nor for a transport switch; 0
    // fills the place.
    return queueWrite(0, AllTargets{angles, speeds}, deadline);
}

std::uint8_t DeviceWorker::setLimits(unsigned nr, std::uint8_t min, std::uint8_t max,
                                     Deadline deadline) {
    return queueWrite(nr, ServoLimits{min, max}, deadline);
}

std::uint8_t DeviceWorker::switchTransport(Transport transport, unsigned comport,
                                           Deadline deadline) {
    return queueWrite(0, TransportChoice{transport, comport}, deadline);
}

ServoReading DeviceWorker::readServo(unsigned nr, Deadline deadline) {
    MutexLock lock(mutex_);
    if (stopping_) {
        return ServoReading{kStopping, {}};
    }
    touch();
    // Shared with the worker, so the result has a place to go even when this caller has left at
    // its deadline.
    const std::shared_ptr<ServoRead> read = queue_.read(nr);
    wake_.notify_one();
    done_.wait_until(lock.native(), deadline,
                     [&]() KINOVEX_REQUIRES(mutex_) { return stopping_ || read->done; });
    if (read->done) {
        return read->result;
    }
    // Not taken yet: withdrawn. Taken: the worker fills in a result nobody reads.
    queue_.withdraw(read);
    return ServoReading{stopping_ ? kStopping : kTimedOut, {}};
}

std::uint8_t DeviceWorker::play(std::unique_ptr<motion::Playback> playback, PlayInfo info,
                                Deadline deadline, std::string* refusal) {
    MutexLock lock(mutex_);
    if (stopping_) {
        return kStopping;
    }
    touch();
    const std::shared_ptr<PlayJob> job = motion_.offer(std::move(playback), std::move(info));
    wake_.notify_one();
    // Callers of other plays wait on done_ too, and one whose play was replaced by this offer has
    // to wake to see it.
    done_.notify_all();
    done_.wait_until(lock.native(), deadline,
                     [&]() KINOVEX_REQUIRES(mutex_) { return stopping_ || job->done; });
    if (job->done) {
        if (refusal != nullptr) {
            *refusal = job->refusal;
        }
        return job->code;
    }
    motion_.withdraw(job); // not started
    return stopping_ ? kStopping : kTimedOut;
}

StopResult DeviceWorker::stopPlaying(Deadline deadline) {
    MutexLock lock(mutex_);
    if (stopping_) {
        return StopResult{kStopping, false, ""};
    }
    touch();
    const std::uint64_t ticket = motion_.askStop();
    wake_.notify_one();
    std::optional<StopResult> answer;
    // As in queueWrite, the answer is fetched inside the predicate, and one that is there wins
    // over stopping_.
    done_.wait_until(lock.native(), deadline, [&]() KINOVEX_REQUIRES(mutex_) {
        answer = motion_.stopAnswer(ticket);
        return answer || stopping_;
    });
    if (answer) {
        return *answer;
    }
    return StopResult{stopping_ ? kStopping : kTimedOut, false, ""};
}

// Needs mutex_. Wakes all waiters because done_ is shared by different kinds of caller; each tests
// its own condition and goes back to sleep if it is not met.
void DeviceWorker::finish(const DeviceJob& job, std::uint8_t code) {
    queue_.finish(job, code);
    done_.notify_all();
}

void DeviceWorker::selectTransport(Transport transport, unsigned comport) {
    if (transport == Transport::Usb) {
        link_.setUSB();
    } else {
        link_.setUART(static_cast<std::uint8_t>(comport));
    }
}

// Runs on the worker's thread with mutex_ released: the device call may take seconds, and looks
// and new requests must get through meanwhile. The lock is taken after the call, just to store and
// announce the result.
void DeviceWorker::runJob(DeviceJob& job) {
    const auto nr = static_cast<std::uint8_t>(job.nr);
    if (const auto* target = std::get_if<ServoTarget>(&job.request)) {
        const std::uint8_t code = count(link_.setServo(nr, target->angle, target->speed));
        MutexLock lock(mutex_);
        finish(job, code);
    } else if (const auto* limits = std::get_if<ServoLimits>(&job.request)) {
        const std::uint8_t code = count(link_.setConfigServo(nr, limits->min, limits->max));
        MutexLock lock(mutex_);
        // Accepted limits show at once, without waiting for a cycle to read them again. New
        // targets are not copied this way; they appear with the next published read.
        if (code == SERVO_OK) {
            ServoState& servo = snapshot_.servos[job.nr];
            servo.min = limits->min;
            servo.max = limits->max;
            servo.limitsKnown = true;
        }
        finish(job, code);
    } else if (auto* all = std::get_if<AllTargets>(&job.request)) {
        const std::uint8_t code = count(link_.setServos(
            all->angles.data(), all->speeds.data(), static_cast<std::uint8_t>(all->angles.size())));
        MutexLock lock(mutex_);
        finish(job, code);
    } else if (const auto* choice = std::get_if<TransportChoice>(&job.request)) {
        selectTransport(choice->transport, choice->comport);
        // Nothing read on the old transport may show under the new one's name.
        MutexLock lock(mutex_);
        snapshot_.transport = choice->transport;
        snapshot_.comport = choice->comport;
        snapshot_.servos.assign(servoCount_, ServoState{});
        // Reading makes the loop begin a cycle without waiting for nextRead, and makes look() wait
        // for the first result on the new transport.
        snapshot_.state = ReadState::Reading;
        snapshot_.code = SERVO_OK;
        snapshot_.mismatch = Mismatch::None;
        snapshot_.updatedMs = 0;
        snapshot_.sinceMs = wallClockMs();
        // Drops a cycle that was between two steps, since what it has gathered came from the old
        // transport.
        cycle_.end();
        // Says that the transport was selected, not that a controller answers there; the reads
        // that follow show that.
        finish(job, SERVO_OK);
    } else {
        const auto& read = std::get<std::shared_ptr<ServoRead>>(job.request);
        ServoReading reading;
        reading.code = count(link_.getServo(nr, &reading.servo.angle, &reading.servo.speed));
        // The limits are asked for only after the targets were read. If that second call fails,
        // its code becomes the code of the whole reading.
        if (reading.code == SERVO_OK) {
            reading.code = count(link_.getConfigServo(nr, &reading.servo.min, &reading.servo.max));
            reading.servo.limitsKnown = reading.code == SERVO_OK;
        }
        MutexLock lock(mutex_);
        read->result = reading;
        read->done = true;
        done_.notify_all();
    }
}

// The read cycle gets this as its callback. It takes mutex_, which is why the loop releases the
// lock before cycle_.step().
bool DeviceWorker::stopRequested() const {
    MutexLock lock(mutex_);
    return stopping_;
}

void DeviceWorker::publish(const CycleReport& report) {
    if (report.failure) {
        publishFailure(*report.failure);
    } else if (report.publish) {
        publishOk();
    } else if (report.limitsRead) {
        // Limits read in a step that publishes nothing else go into the snapshot one servo at a
        // time, without raising reads or waking anyone.
        const unsigned nr = *report.limitsRead;
        MutexLock lock(mutex_);
        ServoState& servo = snapshot_.servos[nr];
        servo.min = cycle_.min(nr);
        servo.max = cycle_.max(nr);
        servo.limitsKnown = true;
    }
}

void DeviceWorker::publishOk() {
    std::string line;
    {
        MutexLock lock(mutex_);
        if (!cycle_.active()) {
            return; // a transport switch came in between
        }
        cycle_.markPublished();
        const std::int64_t now = wallClockMs();
        for (unsigned i = 0; i < servoCount_; ++i) {
            ServoState& servo = snapshot_.servos[i];
            servo.angle = cycle_.angles()[i];
            servo.speed = cycle_.speeds()[i];
            if (cycle_.limitsKnown(i)) {
                servo.min = cycle_.min(i);
                servo.max = cycle_.max(i);
                servo.limitsKnown = true;
            }
        }
        snapshot_.atRest = cycle_.atRest();
        // sinceMs moves only when the state changes, while updatedMs moves with each good read.
        if (snapshot_.state != ReadState::Ok) {
            snapshot_.state = ReadState::Ok;
            snapshot_.code = SERVO_OK;
            snapshot_.mismatch = Mismatch::None;
            snapshot_.mismatchServo = 0;
            snapshot_.sinceMs = now;
        }
        snapshot_.updatedMs = now;
        snapshot_.idle = false;
        ++snapshot_.reads;
        wantRead_ = false; // whoever waited has this read

        // A line here means a loss was logged, so the return is logged once; a first good read
        // after the start logs nothing.
        if (!loggedLine_.empty()) {
            loggedLine_.clear();
            line = "controller back " + words_.link(snapshot_.transport, snapshot_.comport);
        }
    }
    // Waiters are woken and the line is logged after the lock is released, so a slow log does not
    // hold up callers.
    done_.notify_all();
    if (!line.empty()) {
        log_(line);
    }
}

void DeviceWorker::publishFailure(const CycleFailure& failure) {
    const ReadState state = failure.state;
    const std::uint8_t code = failure.code;
    const Mismatch mismatch = failure.mismatch;
    const unsigned servo = failure.servo;
    std::string line;
    {
        MutexLock lock(mutex_);
        if (!cycle_.active()) {
            return;
        }
        // Compared before the fields are overwritten. The same failure repeated keeps its first
        // time; another code or another servo starts a new one.
        if (snapshot_.state != state || snapshot_.code != code || snapshot_.mismatch != mismatch ||
            snapshot_.mismatchServo != servo) {
            snapshot_.sinceMs = wallClockMs();
        }
        snapshot_.state = state;
        snapshot_.code = code;
        snapshot_.mismatch = mismatch;
        snapshot_.mismatchServo = servo;
        snapshot_.idle = false;
        ++snapshot_.reads;
        wantRead_ = false;
        // Built from the snapshot, so the new state, code and mismatch must already be in it.
        const std::string problem = words_.problem(snapshot_, servoCount_);
        // A controller that stays away fails again at each retry, and this keeps it to one line
        // until the reason changes.
        if (problem != loggedLine_) {
            loggedLine_ = problem;
            line = "controller lost " + words_.link(snapshot_.transport, snapshot_.comport) + ": " +
                   problem;
        }
    }
    done_.notify_all();
    if (!line.empty()) {
        log_(line);
    }
}

// The one place where motion and reading meet: a read cycle in flight that read the targets
// before this frame must not publish them after it, or the state would show the servos heading
// back to where the frame moved them from.
void DeviceWorker::frameOvertakesRead(const MotionFrame& frame) {
    // Bounded by both counts, so a frame with fewer speeds than there are servos leaves the rest
    // as they were.
    for (unsigned i = 0; i < servoCount_ && i < frame.speeds.size(); ++i) {
        if (!frame.speedsOnly) {
            snapshot_.servos[i].angle = frame.angles[i];
        }
        snapshot_.servos[i].speed = frame.speeds[i];
    }
    cycle_.overtakenBy(frame.angles, frame.speeds);
}

// Stops, starts, and a frame that is due come before any other work; a write of a target ends
// the motion first.
bool DeviceWorker::motionWork(MutexLock& lock) {
    motion_.newPass();
    if (motion_.stopAsked()) {
        motion_.answerStops(lock.native());
        done_.notify_all();
        return true;
    }
    if (motion_.startPending()) {
        motion_.start(lock.native());
        done_.notify_all();
        return true;
    }
    if (!motion_.playing()) {
        return false;
    }
    // The write stays queued here. The motion ends first, and a later pass of the loop takes the
    // write, so no frame of that motion follows it.
    if (queue_.movesPending()) {
        motion_.endByWrite(lock.native(), queue_.transportPending() ? "the transport was switched"
                                                                    : "a servo was set");
        return true;
    }
    if (Clock::now() >= motion_.frameDue()) {
        if (motion_.takeTurn()) {
            // One queued request, one call of a read, or the start of one goes first.
            return false;
        }
        motion_.sendFrame(lock.native());
        return true;
    }
    return false;
}

// Read cycles keep their pace under a stream of writes: between two calls of a cycle one queued
// request goes through, so requests move on when the cycles take longer than their period. After
// a failure the next cycle waits a while: an absent controller costs a whole discovery or reply
// time per call. Reading pauses once nobody has looked for a while. A stop is seen between any
// two library calls.
void DeviceWorker::loop() {
    {
        MutexLock lock(mutex_);
        if (stopping_) {
            return;
        }
    }
    // snapshot() takes the lock itself, so the block above has to have released it.
    const Snapshot first = snapshot();
    selectTransport(first.transport, first.comport);
    auto nextRead = Clock::now();
    auto cycleBegin = nextRead;
    // Set by each step of a cycle and cleared by the job that follows, so with a full queue they
    // alternate: step, job, step, job.
    bool owesJob = false;
    MutexLock lock(mutex_);
    while (!stopping_) {
        if (motionWork(lock)) {
            continue;
        }
        // While a motion plays, nothing waits past its next frame.
        const auto limit = [this](Deadline t)
                               KINOVEX_REQUIRES(mutex_) { return motion_.notPast(t); };
        DeviceJob job;
        if (cycle_.active()) {
            if (owesJob && queue_.take(job)) {
                owesJob = false;
                lock.unlock();
                runJob(job);
                lock.lock();
                continue;
            }
            // The next call of the cycle would run into the coming frame. A queued request may
            // still use the gap; otherwise the thread sleeps until the frame is due or something
            // wakes it.
            if (!motion_.fitsBeforeFrame(Clock::now(), cycle_.nextCallCost())) {
                if (queue_.take(job)) {
                    lock.unlock();
                    runJob(job);
                    lock.lock();
                } else {
                    wake_.wait_until(lock.native(), motion_.frameDue());
                }
                continue;
            }
            owesJob = true;
            lock.unlock();
            const CycleReport report = cycle_.step();
            publish(report);
            lock.lock();
            // A transport switch during the cycle has already ended it, and nextRead is then left
            // alone.
            if (!report.more && cycle_.active()) {
                cycle_.end();
                // The period counts from the start of the cycle: with 50 ms, one that took 30 ms
                // is followed after 20 more, and one that took 80 ms at once. After a failure the
                // wait counts from now, so a slow failure still gets the full pause.
                nextRead = snapshot_.state == ReadState::Ok ? cycleBegin + timing_.period
                                                            : Clock::now() + timing_.retry;
            }
            continue;
        }
        // One request per pass, so that motionWork gets its turn between any two of them.
        if (queue_.take(job)) {
            lock.unlock();
            runJob(job);
            lock.lock();
            continue;
        }
        const auto now = Clock::now();
        const bool looked = wantRead_ || now - lastLook_ < timing_.idleAfter;
        if (!looked) {
            snapshot_.idle = true;
            wake_.wait_until(lock.native(), limit(now + timing_.idleAfter));
            continue;
        }
        // A waiting look goes ahead of the retry pause too. The Reading state does so just until
        // the first result, since a failure replaces it and the pause then applies.
        const bool urgent = wantRead_ || snapshot_.state == ReadState::Reading;
        if (urgent || now >= nextRead) {
            wantRead_ = false;
            cycle_.begin(snapshot_.transport, snapshot_.state != ReadState::Ok);
            cycleBegin = now;
            owesJob = false;
            continue;
        }
        // Wakes at the earlier of the next read and the moment reading goes idle. With the last
        // look at 0 ms, idleAfter 5000 and nextRead at 5020, it wakes at 5000 and marks the
        // snapshot idle instead of reading.
        wake_.wait_until(lock.native(), limit(std::min(nextRead, lastLook_ + timing_.idleAfter)));
    }
    // Whatever is still queued is answered with kStopping by its waiting caller.
}

} // namespace kinovex::panel
