// A move or a sequence being played, one frame at a time. The owner decides when to call: the
// program's player waits for nextDue() and steps; the panel's worker can step between its other
// work. Frames are due on one timeline from the start, so a late frame never stretches the rest.
#ifndef KINOVEX_MOTION_PLAYBACK_H
#define KINOVEX_MOTION_PLAYBACK_H

#include "device.h"
#include "motion_file.h"
#include "planner.h"

#include <memory>
#include <string>
#include <vector>

namespace kinovex::motion {

// One timed move of a play: where to go, how, and how long to wait after arriving.
struct PlanStep {
    Angles angles; // the servos that move; the others keep their targets
    unsigned inMs = 0;
    unsigned holdMs = 0;
    Easing easing = Easing::Linear;
    std::uint8_t speed = kDefaultSpeed;
    std::string label; // for messages: "pose \"wave\"", "angles"
    // The servos' names and limits by channel (null: none). A move takes the least time they
    // allow; inMs, when longer, is its time; when given and shorter, the play is refused.
    std::shared_ptr<const ServoTable> servos;
    bool inMsGiven = false;
    bool smooth = false; // a step of a smooth sequence: no stop at its end
};

// The steps of a sequence with its poses resolved; speed from the step, else the file. The
// servos of one controller (0 when the file names none).
std::vector<PlanStep> planSequence(const MotionFile& file, const Sequence& sequence,
                                   unsigned controller = 0);

struct DeviceFailure {
    std::uint8_t code = 0;      // the library's result code; 0: none
    const char* operation = ""; // "getServos", "setServos"
};

// The way home of apply when neither the caller nor the servos' limits give it a time: never one
// frame, which would send every servo there at once at power-up.
constexpr unsigned kHomeMs = 2000;
// apply's time home when none is given: the file's home_in_ms, else kHomeMs, or 0 (the least
// time the limits allow) when the file's servos going home have speed or acceleration limits.
// Not a given time: limits that need longer make it longer.
unsigned homeMs(const MotionFile& file);

// Frames whose lateness is kept for the summary, when asked: over 20 minutes at 50 frames a
// second, in a ring reserved once.
constexpr std::size_t kLatenessKept = 1 << 16;

class Playback {
  public:
    // what: "the move", "sequence \"hello\"". loops: 0 plays until stopped.
    Playback(std::vector<PlanStep> steps, unsigned loops, Nanos period, unsigned servos,
             std::string what);

    // Limits to hold the targets to, by servo, instead of the controller's own (a file's).
    void setLimits(std::vector<Limit> limits) { fileLimits_ = std::move(limits); }
    // Keep each frame's lateness (lateness()); otherwise only the largest is kept.
    void keepLateness(bool keep) { keepLateness_ = keep; }

    // The one read of the controller's targets and speeds; then, for each servo a step moves
    // that setLimits did not cover, one read of its limits, and every target is checked against
    // them; then every step is timed. False on a device failure, or when a target is outside its
    // servo's limits or a step cannot keep them (refusal() says why; nothing is sent).
    bool begin(Device& device);
    // Times every step from these targets without a device: what begin does after its read.
    bool plan(const std::vector<std::uint8_t>& targets);
    const std::string& refusal() const { return refusal_; }
    // Each step's time in ms as planned, in the first loop or in the later ones. Plays of several
    // controllers arrive together when each takes, for every step, the longest of them all:
    // setStepFloors, then plan again from targets().
    std::vector<unsigned> stepTimes(bool laterLoops = false) const;
    void setStepFloors(std::vector<unsigned> firstLoop, std::vector<unsigned> laterLoops);
    // The timeline starts at now: call it when the read has returned.
    void start(Nanos now);
    bool done() const { return done_; }
    // When the next frame is due; only while !done().
    Nanos nextDue() const;
    // Sends the frame due at now, if one is: the latest due, so a late frame is replaced (and
    // counted, skippedFrames()). A frame carries the step's speed for the servos the step moves
    // and, for the others, the speed they had when it started. False on a device failure, after
    // which nothing more is sent.
    bool step(Device& device, Nanos now);
    // After the end or a stop: one more exchange, the targets as sent with the speeds read at
    // the start, so that the controller is left as it was but for the targets. None when those
    // speeds are what the controller already has, or nothing was sent. False on a device failure.
    bool restoreSpeeds(Device& device);
    // Whether the last move sent was a single frame (0 ms): its servos may still be travelling
    // at the step's speed, which a restore at once would change.
    bool endedWithJump() const { return move_ && move_->frameCount() == 1 && framesSent_ > 0; }

    const DeviceFailure& failure() const { return failure_; }
    // A failure after the frames, of an operation the player made (the wait for rest).
    void fail(std::uint8_t code, const char* operation) {
        failure_ = {code, operation};
        done_ = true;
    }
    // Where the play is now, both counted from 1: the step being played (or last played, once
    // done) and the loop it is in.
    unsigned stepNumber() const { return static_cast<unsigned>(step_) + 1; }
    unsigned loopNumber() const { return loop_; }
    unsigned loops() const { return loops_; }
    // The speed the current step gives the servos it moves.
    std::uint8_t stepSpeed() const { return steps_.empty() ? kDefaultSpeed : steps_[step_].speed; }
    // Where the play is, for messages: "sequence "hello", loop 1 of 2, step 2 of 3 (pose
    // "wave"), frame 4 of 15": after a failure the frame that failed, else the last one sent.
    std::string where() const;
    // The same for a stop: "..., after frame 4 of 15", or "..., before its first frame".
    std::string stoppedWhere() const;
    // The targets the servos are headed for: read at the start, then as sent.
    const std::vector<std::uint8_t>& targets() const { return targets_; }
    // How late each frame sent was, in order, of the latest kLatenessKept frames (a play until
    // stopped would otherwise grow without end): only with keepLateness. The largest of all
    // frames apart, always. A frame due no later than the one before it is late from when that
    // one was sent, if that is later.
    std::vector<Nanos> lateness() const;
    Nanos largestLateness() const { return largestLateness_; }
    // Frames that were due but replaced by a later one, since they could not be sent in time.
    unsigned skippedFrames() const { return skipped_; }
    unsigned framesSent() const { return framesSent_; }
    // Frames and time of the moves that took time (0 ms moves are one frame in no time).
    unsigned timedFrames() const { return timedFrames_; }
    unsigned timedFramesPlanned() const { return timedPlanned_; }
    Nanos timedDuration() const { return timedDuration_; }
    // The servos of every frame (0 .. servos - 1).
    unsigned servos() const { return servos_; }

  private:
    struct StepPlan {
        unsigned ms = 0;
        std::vector<double> v0, v1; // a smooth sequence's speeds at the step's ends, raw/s
    };
    bool planPass(std::vector<std::uint8_t>& targets, std::vector<StepPlan>& plans,
                  const std::vector<unsigned>& floors);
    bool checkTargets(Device& device); // every step's targets within their servos' limits
    void startStep();                  // the move of step_ from targets_
    std::string place() const;         // what, loop, step and label
    Nanos stepStart() const { return t0_ + stepOffset_; }
    std::uint8_t count() const { return static_cast<std::uint8_t>(servos_); }

    std::vector<PlanStep> steps_;
    unsigned loops_;
    Nanos period_;
    unsigned servos_;
    std::string what_;

    std::vector<std::uint8_t> targets_;
    std::vector<std::uint8_t> startSpeeds_; // read at the start
    std::vector<std::uint8_t> speeds_;      // the controller's, as sent
    std::vector<std::uint8_t> stepSpeeds_;  // the frames' of the current step
    std::vector<Limit> fileLimits_;
    std::unique_ptr<Move> move_;
    std::size_t step_ = 0;
    unsigned loop_ = 1;
    unsigned sent_ = 0; // frames of the current move sent
    Nanos t0_ = 0;
    Nanos stepOffset_ = 0; // the current step's start, from t0_
    bool begun_ = false;
    bool done_ = false;
    DeviceFailure failure_;
    Nanos lastDue_ = 0;  // when the frame sent last was due
    Nanos lastSent_ = 0; // and when it was sent
    std::string refusal_;
    std::vector<StepPlan> plans_[2];  // the first loop, and every later one
    std::vector<unsigned> floors_[2]; // the least time of each step, from other controllers
    std::vector<ServoLimits> limits_; // by channel
    bool keepLateness_ = false;
    std::vector<Nanos> lateness_; // a ring once full; its oldest at latenessNext_
    std::size_t latenessNext_ = 0;
    Nanos largestLateness_ = 0;
    unsigned skipped_ = 0;
    unsigned framesSent_ = 0;
    unsigned movesFramesSent_ = 0; // of the current move
    unsigned timedFrames_ = 0;
    unsigned timedPlanned_ = 0;
    Nanos timedDuration_ = 0;
};

} // namespace kinovex::motion

#endif
