#include "playback.h"

#include <algorithm>

namespace kinovex::motion {

std::vector<PlanStep> planSequence(const MotionFile& file, const Sequence& sequence) {
    std::vector<PlanStep> steps;
    for (const Step& step : sequence.steps) {
        PlanStep plan;
        if (step.pose) {
            plan.angles = file.pose(*step.pose)->angles;
            plan.label = "pose \"" + printable(*step.pose) + "\"";
        } else {
            plan.angles = step.angles;
            plan.label = "angles";
        }
        plan.inMs = step.inMs;
        plan.holdMs = step.holdMs;
        plan.easing = step.easing;
        plan.speed = step.speed.value_or(file.speed);
        steps.push_back(std::move(plan));
    }
    return steps;
}

Playback::Playback(std::vector<PlanStep> steps, unsigned loops, Nanos period, unsigned servos,
                   std::string what)
    : steps_(std::move(steps)), loops_(loops), period_(period), servos_(servos),
      what_(std::move(what)), targets_(servos, 0) {
    done_ = steps_.empty();
}

bool Playback::begin(Device& device) {
    std::vector<std::uint8_t> speeds(servos_, 0);
    const std::uint8_t code = device.getServos(targets_.data(), speeds.data(), count());
    if (code != 0) {
        failure_ = {code, "getServos"};
        done_ = true;
        return false;
    }
    begun_ = true;
    return true;
}

void Playback::start(Nanos now) {
    t0_ = now;
    stepOffset_ = 0;
    if (!done_ && begun_) {
        startStep();
    }
}

void Playback::startStep() {
    std::vector<std::uint8_t> goal = targets_;
    for (const ServoAngle& entry : steps_[step_].angles) {
        if (entry.servo < goal.size()) {
            goal[entry.servo] = entry.angle;
        }
    }
    move_ = std::make_unique<Move>(targets_, std::move(goal), steps_[step_].inMs,
                                   steps_[step_].easing, period_);
    sent_ = 0;
    movesFramesSent_ = 0;
}

Nanos Playback::nextDue() const {
    return move_ ? stepStart() + move_->dueAt(sent_ + 1) : t0_;
}

bool Playback::step(Device& device, Nanos now) {
    if (done_ || !move_) {
        return !failure_.code;
    }
    const unsigned k = move_->dueFrame(now - stepStart());
    if (k <= sent_) {
        return true;
    }
    std::vector<std::uint8_t> angles = move_->frame(k);
    std::vector<std::uint8_t> speeds(servos_, steps_[step_].speed);
    const std::uint8_t code = device.setServos(angles.data(), speeds.data(), count());
    if (code != 0) {
        failure_ = {code, "setServos"};
        sent_ = k; // the frame that failed, for where()
        done_ = true;
        return false;
    }
    // A frame due no later than the one before it (steps of 0 ms: looped, they are all due at
    // once) could not go out before that one did, so its lateness counts from then: measured
    // from the schedule alone it would grow without end.
    const Nanos due = stepStart() + move_->dueAt(k);
    const Nanos late = now - (framesSent_ > 0 && due <= lastDue_ ? std::max(due, lastSent_) : due);
    lastDue_ = due;
    lastSent_ = now;
    largestLateness_ = std::max(largestLateness_, late);
    lateness_.push_back(late);
    if (lateness_.size() >= 2 * kLatenessKept) {
        lateness_.erase(lateness_.begin(), lateness_.begin() + kLatenessKept);
    }
    ++framesSent_;
    ++movesFramesSent_;
    sent_ = k;
    targets_ = std::move(angles);
    if (k < move_->frameCount()) {
        return true;
    }
    if (move_->duration() > 0) {
        timedDuration_ += move_->duration();
        timedFrames_ += movesFramesSent_;
        timedPlanned_ += move_->frameCount();
    }
    // Arrived: the hold is only time on the timeline; the next step starts after it.
    stepOffset_ += move_->duration() + static_cast<Nanos>(steps_[step_].holdMs) * 1'000'000;
    if (++step_ == steps_.size()) {
        step_ = 0;
        if (loops_ != 0 && loop_ >= loops_) {
            step_ = steps_.size() - 1;
            done_ = true;
            return true;
        }
        ++loop_;
    }
    startStep();
    return true;
}

std::string Playback::place() const {
    std::string text = what_;
    if (steps_.size() > 1 || loops_ != 1) {
        text += ", loop " + std::to_string(loop_);
        if (loops_ != 0) {
            text += " of " + std::to_string(loops_);
        }
        text += ", step " + std::to_string(step_ + 1) + " of " + std::to_string(steps_.size());
    }
    if (!steps_.empty() && !steps_[step_].label.empty()) {
        text += " (" + steps_[step_].label + ")";
    }
    return text;
}

std::string Playback::where() const {
    if (!begun_ || !move_) {
        return what_ + ", reading the servos";
    }
    return place() + ", frame " + std::to_string(sent_) + " of " +
           std::to_string(move_->frameCount());
}

std::string Playback::stoppedWhere() const {
    if (!begun_ || !move_) {
        return what_ + ", before its first frame";
    }
    if (sent_ == 0) {
        return place() + ", before its first frame";
    }
    return place() + ", after frame " + std::to_string(sent_) + " of " +
           std::to_string(move_->frameCount());
}

} // namespace kinovex::motion
