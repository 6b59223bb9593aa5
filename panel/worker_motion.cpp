/*
 * Carries a motion from offer() through start() and repeated sendFrame() calls to end(), which
 * records how it went in lastPlay_. Callers leave a pending job or a stop number under the mutex,
 * and the worker picks them up in its own loop. Around calls to the controller the lock is
 * released, so pending_ and the stop count can change there, while playback_ is left to the
 * worker. A short-lived FrameDevice counts each call and keeps the last frame, which is reported
 * once the lock is held again.
 */
#include "worker_motion.h"

#include <KinovexLib.h>

namespace kinovex::panel {

namespace {

using Clock = std::chrono::steady_clock;

// The worker's own device for a motion: the library's calls, counted, and the last frame kept so
// that the state shows where the servos are headed.
class FrameDevice : public motion::Device {
  public:
    FrameDevice(DeviceLink& device, std::atomic<std::uint64_t>& calls)
        : device_(device), calls_(calls) {}
    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        calls_.fetch_add(1);
        return device_.getServos(angles, speeds, count);
    }
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        calls_.fetch_add(1);
        const std::uint8_t code = device_.setServos(angles, speeds, count);
        // Only a successful call is recorded, so empty vectors tell the caller that no frame went
        // out.
        if (code == SERVO_OK) {
            angles_.assign(angles, angles + count);
            speeds_.assign(speeds, speeds + count);
        }
        return code;
    }
    std::uint8_t setConfigServo(std::uint8_t servo, std::uint8_t min, std::uint8_t max) override {
        calls_.fetch_add(1);
        return device_.setConfigServo(servo, min, max);
    }
    std::uint8_t getConfigServo(std::uint8_t servo, std::uint8_t* min, std::uint8_t* max) override {
        calls_.fetch_add(1);
        return device_.getConfigServo(servo, min, max);
    }
    std::vector<std::uint8_t> angles_, speeds_; // the last frame sent

  private:
    DeviceLink& device_;
    std::atomic<std::uint64_t>& calls_;
};

// Nanoseconds since the steady clock's epoch; frameDue() converts back, so both must use the same
// clock.
motion::Nanos nanos(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

} // namespace

WorkerMotion::WorkerMotion(DeviceLink& device, std::atomic<std::uint64_t>& calls,
                           std::function<void(const MotionFrame&)> frameSent)
    : device_(device), calls_(calls), frameSent_(std::move(frameSent)) {}

std::shared_ptr<PlayJob> WorkerMotion::offer(std::unique_ptr<motion::Playback> playback,
                                             PlayInfo info) {
    auto job = std::make_shared<PlayJob>();
    job->playback = std::move(playback);
    job->info = std::move(info);
    if (pending_) {
        // The replaced caller still shares this job and finds its answer there. A motion already
        // playing goes on until start().
        pending_->done = true;
        pending_->code = kReplaced;
    }
    pending_ = job;
    return job;
}

void WorkerMotion::withdraw(const std::shared_ptr<PlayJob>& job) {
    // A job already taken by start() no longer matches, so withdrawing it late does nothing.
    if (pending_ == job) {
        pending_.reset();
    }
}

std::optional<StopResult> WorkerMotion::stopAnswer(std::uint64_t ticket) const {
    // One answer serves every ticket up to stopsDone_: stops 4 and 5 asked before the worker came
    // round get the same result.
    if (stopsDone_ >= ticket) {
        return stopResult_;
    }
    return std::nullopt;
}

void WorkerMotion::answerStops(Lock& lock) {
    stopResult_ = StopResult{};
    if (pending_) {
        pending_->done = true;
        pending_->code = kReplaced;
        pending_.reset();
        stopResult_.wasPlaying = true;
    }
    if (playback_) {
        stopResult_.wasPlaying = true;
        // Read before end(), which destroys the playback.
        stopResult_.where = playback_->stoppedWhere();
        end(restoreSpeeds(lock) ? "stopped" : "failed", "stopped");
    }
    stopsDone_ = stopsAsked_;
}

// Does nothing when no motion plays, so start() may call it unconditionally. With `another` the
// controller stays held for the next motion.
void WorkerMotion::end(const char* outcome, const char* reason, bool another) {
    if (!playback_) {
        return;
    }
    if (!another) {
        device_.release();
    }
    PlayEnd end;
    end.info = playing_ ? playing_->info : PlayInfo{};
    end.outcome = outcome;
    end.reason = reason;
    end.code = playback_->failure().code;
    // A failed call is located where it happened; otherwise the place the motion stopped is given.
    end.where = end.code != 0 ? playback_->where() : playback_->stoppedWhere();
    end.frames = playback_->framesSent();
    end.latest = playback_->largestLateness();
    end.skipped = playback_->skippedFrames();
    lastPlay_ = end;
    playing_.reset();
    playback_.reset();
}

// One read of the servos, then the timeline starts.
void WorkerMotion::start(Lock& lock) {
    std::shared_ptr<PlayJob> job = std::move(pending_);
    pending_.reset();
    // The controller held open for the motion replaced stays open for this one.
    if (playback_ && !restoreSpeeds(lock)) {
        // The failure is recorded here; the end() that follows then finds nothing playing and
        // cannot overwrite it with "stopped".
        end("failed", "", true);
    }
    end("stopped", "replaced by a newer motion", true);
    // Kept in a local while the lock is off, so playing() stays false until begin() has succeeded.
    std::unique_ptr<motion::Playback> playback = std::move(job->playback);
    lock.unlock();
    if (!device_.held()) {
        device_.release(); // given up on for the motion replaced: this one tries again
    }
    device_.hold();
    FrameDevice device(device_, calls_);
    const bool begun = playback->begin(device);
    // Taken before waiting for the mutex, so that wait does not shift the start of the timeline.
    const motion::Nanos now = nanos(Clock::now());
    lock.lock();
    // The code is filled in before the lock is next released, so a caller holding the mutex does
    // not see `done` without its answer.
    job->done = true;
    if (!begun) {
        device_.release();
    }
    // A refusal is told to the caller alone; lastPlay_ is left as it was.
    if (!begun && !playback->refusal().empty()) {
        job->code = kRefused;
        job->refusal = playback->refusal();
        return;
    }
    // A failed call, unlike a refusal, also becomes the last play, although nothing was played.
    if (!begun) {
        job->code = playback->failure().code;
        PlayEnd end;
        end.info = job->info;
        end.outcome = "failed";
        end.where = playback->where();
        end.code = job->code;
        lastPlay_ = end;
        return;
    }
    job->code = SERVO_OK;
    playback->start(now);
    playback_ = std::move(playback);
    PlayState state;
    state.info = job->info;
    state.step = playback_->stepNumber();
    state.loop = playback_->loopNumber();
    playing_ = state;
}

// Needs a motion playing, since restoreSpeeds() uses playback_ unchecked. Speeds that cannot be
// given back turn the outcome into "failed", with the reason kept.
void WorkerMotion::endByWrite(Lock& lock, const char* reason) {
    end(restoreSpeeds(lock) ? "stopped" : "failed", reason);
}

WorkerMotion::Time WorkerMotion::frameDue() const {
    return Time(std::chrono::nanoseconds(playback_->nextDue()));
}

// Turns the owed turn into the current one, so the next call returns false unless another frame
// has made a turn due.
bool WorkerMotion::takeTurn() {
    if (!turnOwed_) {
        return false;
    }
    turnOwed_ = false;
    turnNow_ = true;
    return true;
}

// The comparison is strict: with the frame due in 20 ms, a call costing 19 ms fits and one costing
// 20 ms does not.
bool WorkerMotion::fitsBeforeFrame(Time now, std::chrono::steady_clock::duration cost) const {
    return !playback_ || turnNow_ || now + cost < frameDue();
}

WorkerMotion::Time WorkerMotion::notPast(Time t) const {
    return playback_ ? std::min(t, frameDue()) : t;
}

void WorkerMotion::sendFrame(Lock& lock) {
    // Read before step(), which moves on to the next frame; the comparison below needs the old due
    // time.
    const Time due = frameDue();
    lock.unlock();
    FrameDevice device(device_, calls_);
    const bool sent = playback_->step(device, nanos(Clock::now()));
    lock.lock();
    // Checked before `sent`, so a frame that went out before the step failed is still shown.
    // MotionFrame only refers to the device's vectors, so it is valid just for this call.
    if (!device.angles_.empty()) {
        frameSent_(MotionFrame{device.angles_, device.speeds_, false});
    }
    if (!sent) {
        end("failed", "");
        return;
    }
    if (playback_->done()) {
        end(restoreSpeeds(lock) ? "done" : "failed", "");
        return;
    }
    // Frames due at the same time (steps of 0 ms; looped, they are all due at once) would follow
    // one another with nothing in between: before the next, the loop has one turn.
    turnOwed_ = frameDue() <= due;
    // Set whenever playback_ is: start() fills both and end() clears both.
    PlayState& state = *playing_;
    state.step = playback_->stepNumber();
    state.loop = playback_->loopNumber();
    state.frames = playback_->framesSent();
    state.latest = playback_->largestLateness();
    state.skipped = playback_->skippedFrames();
}

// The worker cannot wait for a jump's servos to come to rest: they keep the jump's speed.
bool WorkerMotion::restoreSpeeds(Lock& lock) {
    // Counts as success, so the callers report "done" or "stopped".
    if (playback_->endedWithJump()) {
        return true;
    }
    lock.unlock();
    FrameDevice device(device_, calls_);
    const bool restored = playback_->restoreSpeeds(device);
    lock.lock();
    if (!device.speeds_.empty()) {
        frameSent_(MotionFrame{device.angles_, device.speeds_, true});
    }
    return restored;
}

} // namespace kinovex::panel
