/*
 * Turns a sequence into timed steps and sends them to a device as frames. begin() reads targets
 * and speeds, checks the steps' targets and times the steps; start() fixes time zero; step() sends
 * the latest due frame and opens the next move once a move's last frame is out; restoreSpeeds()
 * can then put the speeds back. Planning follows the same chain of goals as playing, since a move
 * starts where the one before it ended. Checking and planning also use step_ as their cursor, so
 * that place() can name the step a refusal is about.
 */
#include "playback.h"

#include <algorithm>

namespace kinovex::motion {

std::vector<PlanStep> planSequence(const MotionFile& file, const Sequence& sequence,
                                   unsigned controller) {
    std::vector<PlanStep> steps;
    const std::shared_ptr<const ServoTable> servos = file.servoTable(controller);
    // A step that names only servos of other controllers still becomes a step, with no angles.
    // Plans for several controllers thus keep the same step numbers, which setStepFloors() relies
    // on.
    const auto ofController = [controller](const Angles& angles) {
        Angles mine;
        for (const ServoAngle& entry : angles) {
            if (entry.controller == controller) {
                mine.push_back(entry);
            }
        }
        return mine;
    };
    for (const Step& step : sequence.steps) {
        PlanStep plan;
        if (step.pose) {
            plan.angles = ofController(file.pose(*step.pose)->angles);
            plan.label = "pose \"" + printable(*step.pose) + "\"";
        } else {
            plan.angles = ofController(step.angles);
            plan.label = "angles";
        }
        plan.servos = servos;
        plan.inMsGiven = step.inMsGiven;
        plan.smooth = sequence.smooth;
        plan.inMs = step.inMs;
        plan.holdMs = step.holdMs;
        plan.easing = step.easing;
        plan.speed = step.speed.value_or(file.speed);
        steps.push_back(std::move(plan));
    }
    return steps;
}

unsigned homeMs(const MotionFile& file) {
    if (file.homeInMs) {
        return *file.homeInMs;
    }
    if (const std::shared_ptr<const ServoTable> table = file.servoTable()) {
        // One limited servo on the way home is enough for 0; an entry beyond the table has no
        // limits to look at.
        for (const ServoAngle& entry : file.homeAngles) {
            if (entry.servo < table->size() && (*table)[entry.servo].limits.any()) {
                return 0;
            }
        }
    }
    return kHomeMs;
}

Playback::Playback(std::vector<PlanStep> steps, unsigned loops, Nanos period, unsigned servos,
                   std::string what)
    : steps_(std::move(steps)), loops_(loops), period_(period), servos_(servos),
      what_(std::move(what)), targets_(servos, 0) {
    // Asks the member, since the parameter has been moved from. Without steps the play is done at
    // once, and start() makes no move.
    done_ = steps_.empty();
}

bool Playback::begin(Device& device) {
    startSpeeds_.assign(servos_, 0);
    const std::uint8_t code = device.getServos(targets_.data(), startSpeeds_.data(), count());
    if (code != 0) {
        failure_ = {code, "getServos"};
        done_ = true;
        return false;
    }
    // A speed read back is not tested by the library; 255 would make every frame fail.
    for (std::uint8_t& speed : startSpeeds_) {
        speed = std::min<std::uint8_t>(speed, 254);
    }
    // Both lists start out equal, after the cap. restoreSpeeds() compares them later to see
    // whether an exchange is needed.
    speeds_ = startSpeeds_;
    begun_ = true;
    // Limits are checked before any timing, so a target out of range is refused even if its step
    // could not be timed either.
    if (!checkTargets(device) || !plan(targets_)) {
        done_ = true;
        return false;
    }
    return true;
}

// Gathers the servos first, so that each costs at most one read of its limits, then holds every
// step's angles to those ranges. Servos from servos_ upward are left out of both, as no frame
// carries them.
bool Playback::checkTargets(Device& device) {
    // The servos the steps move, each once, in the order first named.
    std::vector<unsigned> servos;
    for (const PlanStep& step : steps_) {
        for (const ServoAngle& entry : step.angles) {
            if (entry.servo < servos_ &&
                std::find(servos.begin(), servos.end(), entry.servo) == servos.end()) {
                servos.push_back(entry.servo);
            }
        }
    }
    struct Range {
        std::uint8_t min = 0, max = 254;
        const char* whose = nullptr; // null: no limits known
    };
    std::vector<Range> ranges(servos_);
    for (const unsigned servo : servos) {
        Range& range = ranges[servo];
        const auto given = std::find_if(fileLimits_.begin(), fileLimits_.end(),
                                        [servo](const Limit& l) { return l.servo == servo; });
        // A limit from the file wins outright and saves the device read; it is not combined with
        // the controller's own.
        if (given != fileLimits_.end()) {
            range = {given->min, given->max, "the file's"};
            continue;
        }
        const std::uint8_t code =
            device.getConfigServo(static_cast<std::uint8_t>(servo), &range.min, &range.max);
        if (code == kNotOffered) {
            // Drops whatever the call may have written. With whose null, the check below lets this
            // servo take any angle.
            range = {};
        } else if (code != 0) {
            failure_ = {code, "getConfigServo"};
            return false;
        } else {
            range.whose = "the controller's";
        }
    }
    // The member is the loop counter because place() reads it for the message; both ways out set
    // it back to 0. The bounds are inclusive: with limits 10 to 200, 200 passes and 201 is
    // refused.
    for (step_ = 0; step_ < steps_.size(); ++step_) {
        for (const ServoAngle& entry : steps_[step_].angles) {
            if (entry.servo >= servos_) {
                continue;
            }
            const Range& range = ranges[entry.servo];
            if (range.whose != nullptr && (entry.angle < range.min || entry.angle > range.max)) {
                refusal_ = place() + ": servo " + std::to_string(entry.servo) + " to " +
                           std::to_string(entry.angle) + " is outside its limits " +
                           std::to_string(range.min) + " to " + std::to_string(range.max) + " (" +
                           range.whose + "); nothing sent";
                step_ = 0;
                return false;
            }
        }
    }
    step_ = 0;
    return true;
}

namespace {

// Servos not named keep their value, and a servo named twice takes the later angle. From 90, 90,
// 90 with servo 1 to 120, the goal is 90, 120, 90.
std::vector<std::uint8_t> goalOf(const std::vector<std::uint8_t>& from, const Angles& angles) {
    std::vector<std::uint8_t> goal = from;
    for (const ServoAngle& entry : angles) {
        if (entry.servo < goal.size()) {
            goal[entry.servo] = entry.angle;
        }
    }
    return goal;
}

// The speed of a smooth curve at a pose between two steps: none where it turns, holds or a step
// takes no time; else the harmonic mean of the two steps' mean speeds, which keeps each piece
// between its ends (it never overshoots a pose).
double waypointSpeed(double before, double beforeSeconds, double after, double afterSeconds) {
    if (beforeSeconds <= 0 || afterSeconds <= 0) {
        return 0.0;
    }
    const double a = before / beforeSeconds;
    const double b = after / afterSeconds;
    // The product is negative at a turn and 0 when either side rests. Past this test both speeds
    // have the same sign, so a + b cannot be 0 below; 30 and -30 would otherwise divide by 0.
    if (a * b <= 0) {
        return 0.0;
    }
    // Speeds of 30 and 60 give 2 * 30 * 60 / 90 = 40, nearer the slower one; the result stays
    // below twice the slower speed.
    return 2.0 * a * b / (a + b);
}

} // namespace

// Works in two stages: first a time for every step, then, for a smooth sequence, the speeds at the
// poses and a check of the curves against the limits. On success targets holds the last pose,
// ready for the next pass. On failure it is unchanged, and step_ stays at the refused step.
bool Playback::planPass(std::vector<std::uint8_t>& targets, std::vector<StepPlan>& plans,
                        const std::vector<unsigned>& floors) {
    plans.assign(steps_.size(), StepPlan{});
    // points[j] is where step j starts and points[j + 1] where it ends, so there is one more point
    // than there are steps.
    std::vector<std::vector<std::uint8_t>> points{targets};
    for (step_ = 0; step_ < steps_.size(); ++step_) {
        const PlanStep& step = steps_[step_];
        std::vector<std::uint8_t> goal = goalOf(points.back(), step.angles);
        const Easing curve = step.smooth ? Easing::Trapezoid : step.easing;
        std::string error;
        unsigned ms = step.inMs;
        // A smooth step's time is checked on its curve, below; one without a time takes what a
        // stop at its end would need.
        if (!(step.smooth && step.inMsGiven) &&
            !moveTime(points.back(), goal, curve,
                      step.inMsGiven ? std::optional<unsigned>(step.inMs) : std::nullopt,
                      step.servos.get(), ms, error, nullptr, step.smooth)) {
            refusal_ = place() + ": " + error;
            return false;
        }
        // The longest of the planned, given and floor times wins: 400 ms from moveTime, an inMs of
        // 0 and a floor of 650 give 650 ms. A floors list that is empty or too short sets no floor
        // for the remaining steps.
        plans[step_].ms = std::max(ms, step.inMs);
        if (step_ < floors.size()) {
            plans[step_].ms = std::max(plans[step_].ms, floors[step_]);
        }
        points.push_back(std::move(goal));
    }
    // The first step can speak for all, as planSequence() gives every step the sequence's flag.
    // This stage needs the final times, because the speed at a pose depends on the steps on both
    // sides of it.
    if (!steps_.empty() && steps_[0].smooth) {
        // Speeds at the poses, signed in raw units a second; at rest at both ends of a loop.
        std::vector<std::vector<double>> speed(points.size(), std::vector<double>(servos_, 0.0));
        // Inner poses only: four steps make five points, and j runs from 1 to 3. A pose that is
        // held keeps its speed of 0.
        for (std::size_t j = 1; j + 1 < points.size(); ++j) {
            if (steps_[j - 1].holdMs > 0) {
                continue;
            }
            for (std::size_t i = 0; i < servos_; ++i) {
                speed[j][i] = waypointSpeed(
                    double(points[j][i]) - double(points[j - 1][i]), plans[j - 1].ms / 1000.0,
                    double(points[j + 1][i]) - double(points[j][i]), plans[j].ms / 1000.0);
            }
        }
        for (step_ = 0; step_ < steps_.size(); ++step_) {
            StepPlan& plan = plans[step_];
            const std::vector<std::uint8_t>& from = points[step_];
            const std::vector<std::uint8_t>& to = points[step_ + 1];
            plan.v0.assign(servos_, 0.0);
            plan.v1.assign(servos_, 0.0);
            const ServoTable* table = steps_[step_].servos.get();
            for (std::size_t i = 0; i < servos_; ++i) {
                // Toward the target is positive: a monotone piece has both speeds at least 0.
                const double sign = to[i] >= from[i] ? 1.0 : -1.0;
                plan.v0[i] = std::max(0.0, sign * speed[step_][i]);
                plan.v1[i] = std::max(0.0, sign * speed[step_ + 1][i]);
                // The speeds above are needed for every servo, since the move is built from them;
                // only the limit check can be left out.
                if (table == nullptr || i >= table->size()) {
                    continue;
                }
                const ServoInfo& servo = (*table)[i];
                double peakSpeed = 0, peakAccel = 0;
                smoothPeaks(std::abs(int(to[i]) - int(from[i])), plan.ms / 1000.0, plan.v0[i],
                            plan.v1[i], peakSpeed, peakAccel);
                const auto over = [&](double peak, double limit, const char* what,
                                      const char* per) {
                    // A limit of 0 or less means none. The small margin lets a peak that lies on
                    // the limit pass despite rounding.
                    if (limit <= 0 || peak <= limit * (1 + 1e-9)) {
                        return false;
                    }
                    refusal_ = place() + ": the smooth curve moves " + servo.name + " at " +
                               shortNumber(peak * servo.unitsPerRaw) + " " + servo.unit + per +
                               ", above its " + what + " of " +
                               shortNumber(limit * servo.unitsPerRaw) + " " + servo.unit + per +
                               ": give its steps more time";
                    return true;
                };
                if (over(peakSpeed, servo.limits.maxSpeed, "max_speed", "/s") ||
                    over(peakAccel, servo.limits.maxAccel, "max_accel", "/s^2")) {
                    return false;
                }
            }
        }
    }
    targets = points.back();
    return true;
}

std::vector<unsigned> Playback::stepTimes(bool laterLoops) const {
    std::vector<unsigned> times;
    // With a single loop the second plan is empty, and the first loop's times are returned for
    // either argument.
    for (const StepPlan& plan : plans_[laterLoops && !plans_[1].empty() ? 1 : 0]) {
        times.push_back(plan.ms);
    }
    return times;
}

// Only stores the floors; they count from the next plan() on.
void Playback::setStepFloors(std::vector<unsigned> firstLoop, std::vector<unsigned> laterLoops) {
    floors_[0] = std::move(firstLoop);
    floors_[1] = std::move(laterLoops);
}

// Plans the first loop from the given targets and, unless there is just one loop, a second pass
// from where the first ended. The two can differ: starting at 90 with steps to 0 and 180, the
// first step covers 90 units in loop one but 180 in every later loop. One later pass is enough, as
// each later loop starts from that same end.
bool Playback::plan(const std::vector<std::uint8_t>& targets) {
    if (steps_.empty()) {
        return true;
    }
    if (steps_[0].servos) {
        for (std::size_t i = 0; i < steps_[0].servos->size() && i < servos_; ++i) {
            limits_.resize(i + 1);
            limits_[i] = (*steps_[0].servos)[i].limits;
        }
    }
    std::vector<std::uint8_t> from = targets;
    from.resize(servos_, 0);
    const unsigned savedLoop = loop_;
    bool ok = planPass(from, plans_[0], floors_[0]);
    if (ok && loops_ != 1) {
        // Makes a refusal in this pass name a later loop.
        loop_ = 2;
        ok = planPass(from, plans_[1], floors_[1]);
    }
    if (ok) {
        step_ = 0;
        loop_ = savedLoop;
    }
    return ok;
}

// Needs a begin() that went through: after plan() alone begun_ is false, and no move is made.
void Playback::start(Nanos now) {
    t0_ = now;
    stepOffset_ = 0;
    if (!done_ && begun_) {
        startStep();
    }
}

// Relies on targets_ holding the last frame of the move before, or the values read by begin(). A
// smooth step takes its planned end speeds, a profile easing takes the servos' limits, and other
// easings need only the time.
void Playback::startStep() {
    std::vector<std::uint8_t> goal = goalOf(targets_, steps_[step_].angles);
    const PlanStep& step = steps_[step_];
    const std::vector<StepPlan>& plans = plans_[loop_ == 1 || plans_[1].empty() ? 0 : 1];
    const unsigned ms = step_ < plans.size() ? plans[step_].ms : step.inMs;
    if (step.smooth && step_ < plans.size()) {
        move_ = std::make_unique<Move>(targets_, std::move(goal), ms, period_, plans[step_].v0,
                                       plans[step_].v1);
    } else if (isProfile(step.easing)) {
        move_ =
            std::make_unique<Move>(targets_, std::move(goal), ms, step.easing, period_, limits_);
    } else {
        move_ = std::make_unique<Move>(targets_, std::move(goal), ms, step.easing, period_);
    }
    // Starts from the speeds sent last, so servos this step does not move keep theirs.
    stepSpeeds_ = speeds_;
    stepSpeeds_.resize(servos_, kDefaultSpeed);
    for (const ServoAngle& entry : step.angles) {
        if (entry.servo < stepSpeeds_.size()) {
            stepSpeeds_[entry.servo] = step.speed;
        }
    }
    sent_ = 0;
    movesFramesSent_ = 0;
}

Nanos Playback::nextDue() const {
    // Frames count from 1, and sent_ is 0 at the start of a move.
    return move_ ? stepStart() + move_->dueAt(sent_ + 1) : t0_;
}

bool Playback::step(Device& device, Nanos now) {
    if (done_ || !move_) {
        return !failure_.code;
    }
    // May jump ahead by several frames after a delay. A call before the next frame is due sends
    // nothing and returns true.
    const unsigned k = move_->dueFrame(now - stepStart());
    if (k <= sent_) {
        return true;
    }
    std::vector<std::uint8_t> angles = move_->frame(k);
    std::vector<std::uint8_t> speeds = stepSpeeds_;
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
    // If the last frame was due at 100 ms and sent at 130, another due at 100 and sent at 135 is 5
    // ms late, not 35.
    const Nanos late = now - (framesSent_ > 0 && due <= lastDue_ ? std::max(due, lastSent_) : due);
    lastDue_ = due;
    lastSent_ = now;
    largestLateness_ = std::max(largestLateness_, late);
    if (keepLateness_) {
        if (lateness_.size() < kLatenessKept) {
            if (lateness_.empty()) {
                lateness_.reserve(kLatenessKept);
            }
            lateness_.push_back(late);
        } else {
            // latenessNext_ stays 0 until the ring is full, so the first value overwritten is the
            // oldest.
            lateness_[latenessNext_] = late;
            latenessNext_ = (latenessNext_ + 1) % kLatenessKept;
        }
    }
    // Must come before sent_ changes: going from frame 3 to frame 6 skips 2.
    skipped_ += k - sent_ - 1;
    speeds_ = std::move(speeds);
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
            // Back to the last step, so that messages and stepNumber() name the step played last
            // and the index stays in range.
            step_ = steps_.size() - 1;
            done_ = true;
            return true;
        }
        ++loop_;
    }
    startStep();
    return true;
}

// Returns true when there is nothing to put back. After a failure it makes no exchange and returns
// false.
bool Playback::restoreSpeeds(Device& device) {
    if (!begun_ || failure_.code != 0 || framesSent_ == 0 || speeds_ == startSpeeds_) {
        return failure_.code == 0;
    }
    std::vector<std::uint8_t> angles = targets_, speeds = startSpeeds_;
    const std::uint8_t code = device.setServos(angles.data(), speeds.data(), count());
    if (code != 0) {
        failure_ = {code, "setServos"};
        done_ = true;
        return false;
    }
    speeds_ = startSpeeds_;
    return true;
}
std::vector<Nanos> Playback::lateness() const {
    // Unrolls the ring, oldest first: with latenessNext_ at 3, entries from 3 to the end come
    // before 0 to 2. While the ring is filling, the second part is empty.
    std::vector<Nanos> ordered(lateness_.begin() + static_cast<std::ptrdiff_t>(latenessNext_),
                               lateness_.end());
    ordered.insert(ordered.end(), lateness_.begin(),
                   lateness_.begin() + static_cast<std::ptrdiff_t>(latenessNext_));
    return ordered;
}

std::string Playback::place() const {
    std::string text = what_;
    // A single step played once needs no loop or step number.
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
    // step() opens the next move as soon as the last one arrives, so a stop during a hold names
    // the step after it.
    if (sent_ == 0) {
        return place() + ", before its first frame";
    }
    return place() + ", after frame " + std::to_string(sent_) + " of " +
           std::to_string(move_->frameCount());
}

} // namespace kinovex::motion
