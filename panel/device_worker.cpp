#include "device_worker.h"

#include <KinovexLib.h>

#include <algorithm>
#include <cstdio>

namespace kinovex::panel {

DeviceOps libraryOps() {
    return DeviceOps{setUSB,    setUART,        setServo,       getServo,     setServos,
                     getServos, setConfigServo, getConfigServo, isNotInMotion};
}

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The worker's own device for a motion: the library's calls, counted, and the last frame kept so
// that the state shows where the servos are headed.
class FrameDevice : public motion::Device {
  public:
    FrameDevice(const DeviceOps& ops, std::atomic<std::uint64_t>& calls)
        : ops_(ops), calls_(calls) {}
    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        calls_.fetch_add(1);
        return ops_.getServos(angles, speeds, count);
    }
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        calls_.fetch_add(1);
        const std::uint8_t code = ops_.setServos(angles, speeds, count);
        if (code == SERVO_OK) {
            angles_.assign(angles, angles + count);
            speeds_.assign(speeds, speeds + count);
        }
        return code;
    }
    std::uint8_t setConfigServo(std::uint8_t servo, std::uint8_t min, std::uint8_t max) override {
        calls_.fetch_add(1);
        return ops_.setConfigServo(servo, min, max);
    }
    std::uint8_t getConfigServo(std::uint8_t servo, std::uint8_t* min, std::uint8_t* max) override {
        calls_.fetch_add(1);
        return ops_.getConfigServo(servo, min, max);
    }
    std::vector<std::uint8_t> angles_, speeds_; // the last frame sent

  private:
    const DeviceOps& ops_;
    std::atomic<std::uint64_t>& calls_;
};

motion::Nanos nanos(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void toStandardError(const std::string& line) {
    std::fprintf(stderr, "kinovex-panel: %s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace

DeviceWorker::DeviceWorker(DeviceOps ops, unsigned servos, Transport transport, unsigned comport,
                           LogWords words, WorkerTiming timing,
                           std::function<void(const std::string&)> log)
    : ops_(ops), servoCount_(servos), timing_(timing), words_(std::move(words)),
      log_(log ? std::move(log) : toStandardError), queue_(servos),
      cycle_(ops_, servos, deviceCalls_, [this] { return stopRequested(); }) {
    snapshot_.servos.resize(servos);
    snapshot_.transport = transport;
    snapshot_.comport = comport;
    snapshot_.sinceMs = wallClockMs();
}

DeviceWorker::~DeviceWorker() {
    stop();
}

void DeviceWorker::start() {
    // Starting counts as a look: the first reads tell the log whether a controller is there.
    lastLook_ = Clock::now();
    started_ = true;
    thread_ = std::thread([this] {
        loop();
        std::lock_guard<std::mutex> lock(mutex_);
        threadEnded_ = true;
        ended_.notify_all();
    });
}

void DeviceWorker::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    done_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool DeviceWorker::stop(Deadline deadline) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        done_.notify_all();
        if (started_ && !ended_.wait_until(lock, deadline, [this] { return threadEnded_; })) {
            if (thread_.joinable()) {
                thread_.detach();
            }
            return false;
        }
    }
    stop();
    return true;
}

void DeviceWorker::touch() {
    lastLook_ = Clock::now();
}

Snapshot DeviceWorker::look(Deadline deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    touch();
    // While a motion plays the frames say where the servos are headed, and a read would have to
    // wait for a gap between them.
    if (!stopping_ && !snapshot_.playing &&
        (snapshot_.idle || snapshot_.state == ReadState::Reading)) {
        const std::uint64_t before = snapshot_.reads;
        wantRead_ = true;
        wake_.notify_one();
        done_.wait_until(lock, deadline, [&] { return stopping_ || snapshot_.reads > before; });
    }
    return snapshot_;
}

Snapshot DeviceWorker::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshot_;
}

std::uint64_t DeviceWorker::deviceCalls() const {
    return deviceCalls_.load();
}

std::uint64_t DeviceWorker::requestsMade() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.made();
}

std::uint8_t DeviceWorker::count(std::uint8_t code) {
    deviceCalls_.fetch_add(1);
    return code;
}

std::uint8_t DeviceWorker::queueWrite(unsigned nr, WriteRequest value, Deadline deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) {
        return kStopping;
    }
    touch();
    const Ticket ticket = queue_.write(nr, std::move(value));
    wake_.notify_one();
    std::optional<std::uint8_t> code;
    done_.wait_until(lock, deadline, [&] {
        code = queue_.outcome(ticket);
        return code || stopping_;
    });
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
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) {
        return ServoReading{kStopping, {}};
    }
    touch();
    const std::shared_ptr<ServoRead> read = queue_.read(nr);
    wake_.notify_one();
    done_.wait_until(lock, deadline, [&] { return stopping_ || read->done; });
    if (read->done) {
        return read->result;
    }
    // Not taken yet: withdrawn. Taken: the worker fills in a result nobody reads.
    queue_.withdraw(read);
    return ServoReading{stopping_ ? kStopping : kTimedOut, {}};
}

std::uint8_t DeviceWorker::play(std::unique_ptr<motion::Playback> playback, PlayInfo info,
                                Deadline deadline, std::string* refusal) {
    auto job = std::make_shared<PlayJob>();
    job->playback = std::move(playback);
    job->info = std::move(info);
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) {
        return kStopping;
    }
    touch();
    if (pendingPlay_) {
        pendingPlay_->done = true;
        pendingPlay_->code = kReplaced;
    }
    pendingPlay_ = job;
    wake_.notify_one();
    done_.notify_all();
    done_.wait_until(lock, deadline, [&] { return stopping_ || job->done; });
    if (job->done) {
        if (refusal != nullptr) {
            *refusal = job->refusal;
        }
        return job->code;
    }
    if (pendingPlay_ == job) {
        pendingPlay_.reset(); // not started: withdrawn
    }
    return stopping_ ? kStopping : kTimedOut;
}

StopResult DeviceWorker::stopPlaying(Deadline deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) {
        return StopResult{kStopping, false, ""};
    }
    touch();
    const std::uint64_t ticket = ++stopsAsked_;
    wake_.notify_one();
    done_.wait_until(lock, deadline, [&] { return stopping_ || stopsDone_ >= ticket; });
    if (stopsDone_ >= ticket) {
        return stopResult_;
    }
    return StopResult{stopping_ ? kStopping : kTimedOut, false, ""};
}

void DeviceWorker::finish(const Job& job, std::uint8_t code) {
    queue_.finish(job, code);
    done_.notify_all();
}

void DeviceWorker::selectTransport(Transport transport, unsigned comport) {
    if (transport == Transport::Usb) {
        ops_.setUSB();
    } else {
        ops_.setUART(static_cast<std::uint8_t>(comport));
    }
}

void DeviceWorker::runJob(Job& job) {
    const auto nr = static_cast<std::uint8_t>(job.nr);
    if (const auto* target = std::get_if<ServoTarget>(&job.request)) {
        const std::uint8_t code = count(ops_.setServo(nr, target->angle, target->speed));
        std::lock_guard<std::mutex> lock(mutex_);
        finish(job, code);
    } else if (const auto* limits = std::get_if<ServoLimits>(&job.request)) {
        const std::uint8_t code = count(ops_.setConfigServo(nr, limits->min, limits->max));
        std::lock_guard<std::mutex> lock(mutex_);
        if (code == SERVO_OK) {
            ServoState& servo = snapshot_.servos[job.nr];
            servo.min = limits->min;
            servo.max = limits->max;
            servo.limitsKnown = true;
        }
        finish(job, code);
    } else if (auto* all = std::get_if<AllTargets>(&job.request)) {
        const std::uint8_t code = count(ops_.setServos(
            all->angles.data(), all->speeds.data(), static_cast<std::uint8_t>(all->angles.size())));
        std::lock_guard<std::mutex> lock(mutex_);
        finish(job, code);
    } else if (const auto* choice = std::get_if<TransportChoice>(&job.request)) {
        selectTransport(choice->transport, choice->comport);
        // Nothing read on the old transport may show under the new one's name.
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot_.transport = choice->transport;
        snapshot_.comport = choice->comport;
        snapshot_.servos.assign(servoCount_, ServoState{});
        snapshot_.state = ReadState::Reading;
        snapshot_.code = SERVO_OK;
        snapshot_.mismatch = Mismatch::None;
        snapshot_.updatedMs = 0;
        snapshot_.sinceMs = wallClockMs();
        cycle_.end();
        finish(job, SERVO_OK);
    } else {
        const auto& read = std::get<std::shared_ptr<ServoRead>>(job.request);
        ServoReading reading;
        reading.code = count(ops_.getServo(nr, &reading.servo.angle, &reading.servo.speed));
        if (reading.code == SERVO_OK) {
            reading.code = count(ops_.getConfigServo(nr, &reading.servo.min, &reading.servo.max));
            reading.servo.limitsKnown = reading.code == SERVO_OK;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        read->result = reading;
        read->done = true;
        done_.notify_all();
    }
}

bool DeviceWorker::stopRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

void DeviceWorker::publish(const CycleReport& report) {
    if (report.failure) {
        publishFailure(*report.failure);
    } else if (report.publish) {
        publishOk();
    } else if (report.limitsRead) {
        const unsigned nr = *report.limitsRead;
        std::lock_guard<std::mutex> lock(mutex_);
        ServoState& servo = snapshot_.servos[nr];
        servo.min = cycle_.min(nr);
        servo.max = cycle_.max(nr);
        servo.limitsKnown = true;
    }
}

void DeviceWorker::publishOk() {
    std::string line;
    {
        std::lock_guard<std::mutex> lock(mutex_);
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

        if (!loggedLine_.empty()) {
            loggedLine_.clear();
            line = "controller back " + words_.link(snapshot_.transport, snapshot_.comport);
        }
    }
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
        std::lock_guard<std::mutex> lock(mutex_);
        if (!cycle_.active()) {
            return;
        }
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
        const std::string problem = words_.problem(snapshot_, servoCount_);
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

Deadline DeviceWorker::frameDue() const {
    return Deadline(std::chrono::nanoseconds(playback_->nextDue()));
}

// A cycle's next call may run while a motion plays only if it took, lately, less than the time
// left before the next frame.
bool DeviceWorker::fitsBeforeFrame(Deadline now) const {
    return !playback_ || turnNow_ || now + cycle_.nextCallCost() < frameDue();
}

void DeviceWorker::endPlay(const char* outcome, const char* reason) {
    if (!playback_) {
        return;
    }
    PlayEnd end;
    end.info = snapshot_.playing ? snapshot_.playing->info : PlayInfo{};
    end.outcome = outcome;
    end.reason = reason;
    end.code = playback_->failure().code;
    end.where = end.code != 0 ? playback_->where() : playback_->stoppedWhere();
    end.frames = playback_->framesSent();
    end.latest = playback_->largestLateness();
    end.skipped = playback_->skippedFrames();
    snapshot_.lastPlay = end;
    snapshot_.playing.reset();
    playback_.reset();
}

// One read of the servos, then the timeline starts.
void DeviceWorker::startPlay(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<PlayJob> job = std::move(pendingPlay_);
    pendingPlay_.reset();
    if (playback_ && !restoreSpeeds(lock)) {
        endPlay("failed", "");
    }
    endPlay("stopped", "replaced by a newer motion");
    std::unique_ptr<motion::Playback> playback = std::move(job->playback);
    lock.unlock();
    FrameDevice device(ops_, deviceCalls_);
    const bool begun = playback->begin(device);
    const motion::Nanos now = nanos(Clock::now());
    lock.lock();
    job->done = true;
    done_.notify_all();
    if (!begun && !playback->refusal().empty()) {
        job->code = kRefused;
        job->refusal = playback->refusal();
        return;
    }
    if (!begun) {
        job->code = playback->failure().code;
        PlayEnd end;
        end.info = job->info;
        end.outcome = "failed";
        end.where = playback->where();
        end.code = job->code;
        snapshot_.lastPlay = end;
        return;
    }
    job->code = SERVO_OK;
    playback->start(now);
    playback_ = std::move(playback);
    PlayState state;
    state.info = job->info;
    state.step = playback_->stepNumber();
    state.loop = playback_->loopNumber();
    snapshot_.playing = state;
}

// The one place where motion and reading meet: a read cycle in flight that read the targets
// before this frame must not publish them after it, or the state would show the servos heading
// back to where the frame moved them from.
void DeviceWorker::frameOvertakesRead(const std::vector<std::uint8_t>& angles,
                                      const std::vector<std::uint8_t>& speeds) {
    cycle_.overtakenBy(angles, speeds);
}

void DeviceWorker::sendFrame(std::unique_lock<std::mutex>& lock) {
    const Deadline due = frameDue();
    lock.unlock();
    FrameDevice device(ops_, deviceCalls_);
    const bool sent = playback_->step(device, nanos(Clock::now()));
    lock.lock();
    if (!device.angles_.empty()) {
        for (unsigned i = 0; i < servoCount_ && i < device.angles_.size(); ++i) {
            snapshot_.servos[i].angle = device.angles_[i];
            snapshot_.servos[i].speed = device.speeds_[i];
        }
        frameOvertakesRead(device.angles_, device.speeds_);
    }
    if (!sent) {
        endPlay("failed", "");
        return;
    }
    if (playback_->done()) {
        endPlay(restoreSpeeds(lock) ? "done" : "failed", "");
        return;
    }
    // Frames due at the same time (steps of 0 ms; looped, they are all due at once) would follow
    // one another with nothing in between: before the next, the loop has one turn.
    turnOwed_ = frameDue() <= due;
    PlayState& state = *snapshot_.playing;
    state.step = playback_->stepNumber();
    state.loop = playback_->loopNumber();
    state.frames = playback_->framesSent();
    state.latest = playback_->largestLateness();
    state.skipped = playback_->skippedFrames();
}

// The worker cannot wait for a jump's servos to come to rest: they keep the jump's speed.
bool DeviceWorker::restoreSpeeds(std::unique_lock<std::mutex>& lock) {
    if (playback_->endedWithJump()) {
        return true;
    }
    lock.unlock();
    FrameDevice device(ops_, deviceCalls_);
    const bool restored = playback_->restoreSpeeds(device);
    lock.lock();
    if (!device.speeds_.empty()) {
        for (unsigned i = 0; i < servoCount_ && i < device.speeds_.size(); ++i) {
            snapshot_.servos[i].speed = device.speeds_[i];
        }
        frameOvertakesRead(device.angles_, device.speeds_);
    }
    return restored;
}

// Stops, starts, and a frame that is due come before any other work; a write of a target ends
// the motion first.
bool DeviceWorker::motionWork(std::unique_lock<std::mutex>& lock) {
    turnNow_ = false;
    if (stopsAsked_ > stopsDone_) {
        stopResult_ = StopResult{};
        if (pendingPlay_) {
            pendingPlay_->done = true;
            pendingPlay_->code = kReplaced;
            pendingPlay_.reset();
            stopResult_.wasPlaying = true;
        }
        if (playback_) {
            stopResult_.wasPlaying = true;
            stopResult_.where = playback_->stoppedWhere();
            endPlay(restoreSpeeds(lock) ? "stopped" : "failed", "stopped");
        }
        stopsDone_ = stopsAsked_;
        done_.notify_all();
        return true;
    }
    if (pendingPlay_) {
        startPlay(lock);
        return true;
    }
    if (!playback_) {
        return false;
    }
    if (queue_.movesPending()) {
        endPlay(restoreSpeeds(lock) ? "stopped" : "failed",
                queue_.transportPending() ? "the transport was switched" : "a servo was set");
        return true;
    }
    if (Clock::now() >= frameDue()) {
        if (turnOwed_) {
            // One queued request, one call of a read, or the start of one goes first.
            turnOwed_ = false;
            turnNow_ = true;
            return false;
        }
        sendFrame(lock);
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
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
    }
    const Snapshot first = snapshot();
    selectTransport(first.transport, first.comport);
    auto nextRead = Clock::now();
    auto cycleBegin = nextRead;
    bool owesJob = false;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (motionWork(lock)) {
            continue;
        }
        // While a motion plays, nothing waits past its next frame.
        const auto limit = [this](Deadline t) { return playback_ ? std::min(t, frameDue()) : t; };
        Job job;
        if (cycle_.active()) {
            if (owesJob && queue_.take(job)) {
                owesJob = false;
                lock.unlock();
                runJob(job);
                lock.lock();
                continue;
            }
            if (!fitsBeforeFrame(Clock::now())) {
                if (queue_.take(job)) {
                    lock.unlock();
                    runJob(job);
                    lock.lock();
                } else {
                    wake_.wait_until(lock, frameDue());
                }
                continue;
            }
            owesJob = true;
            lock.unlock();
            const CycleReport report = cycle_.step();
            publish(report);
            lock.lock();
            if (!report.more && cycle_.active()) {
                cycle_.end();
                nextRead = snapshot_.state == ReadState::Ok ? cycleBegin + timing_.period
                                                            : Clock::now() + timing_.retry;
            }
            continue;
        }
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
            wake_.wait_until(lock, limit(now + timing_.idleAfter));
            continue;
        }
        const bool urgent = wantRead_ || snapshot_.state == ReadState::Reading;
        if (urgent || now >= nextRead) {
            wantRead_ = false;
            cycle_.begin(snapshot_.transport, snapshot_.state != ReadState::Ok);
            cycleBegin = now;
            owesJob = false;
            continue;
        }
        wake_.wait_until(lock, limit(std::min(nextRead, lastLook_ + timing_.idleAfter)));
    }
    // Whatever is still queued is answered with kStopping by its waiting caller.
}

} // namespace kinovex::panel
