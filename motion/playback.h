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

// Frames whose lateness is kept for the summary: over 20 minutes at 50 frames a second.
constexpr std::size_t kLatenessKept = 1 << 16;

class Playback {
  public:
    // what: "the move", "sequence \"hello\"". loops: 0 plays until stopped.
    Playback(std::vector<PlanStep> steps, unsigned loops, Nanos period, unsigned servos,
             std::string what);

    // The one read of the controller, then every step timed from it. False on a device failure,
    // or when a step cannot keep its servos' limits (refusal() says why, and nothing is sent).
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
    // Sends the frame due at now, if one is: the latest due, so a late frame is replaced. False
    // on a device failure, after which nothing more is sent.
    bool step(Device& device, Nanos now);

    const DeviceFailure& failure() const { return failure_; }
    // Where the play is now, both counted from 1: the step being played (or last played, once
    // done) and the loop it is in.
    unsigned stepNumber() const { return static_cast<unsigned>(step_) + 1; }
    unsigned loopNumber() const { return loop_; }
    unsigned loops() const { return loops_; }
    // Where the play is, for messages: "sequence "hello", loop 1 of 2, step 2 of 3 (pose
    // "wave"), frame 4 of 15": after a failure the frame that failed, else the last one sent.
    std::string where() const;
    // The same for a stop: "..., after frame 4 of 15", or "..., before its first frame".
    std::string stoppedWhere() const;
    // The targets the servos are headed for: read at the start, then as sent.
    const std::vector<std::uint8_t>& targets() const { return targets_; }
    // How late each frame sent was, in order: of the latest kLatenessKept frames at least (a play
    // until stopped would otherwise grow without end); the largest of all frames apart. A frame
    // due no later than the one before it is late from when that one was sent, if that is later.
    const std::vector<Nanos>& lateness() const { return lateness_; }
    Nanos largestLateness() const { return largestLateness_; }
    unsigned framesSent() const { return framesSent_; }
    // Frames and time of the moves that took time (0 ms moves are one frame in no time).
    unsigned timedFrames() const { return timedFrames_; }
    unsigned timedFramesPlanned() const { return timedPlanned_; }
    Nanos timedDuration() const { return timedDuration_; }

  private:
    struct StepPlan {
        unsigned ms = 0;
        std::vector<double> v0, v1; // a smooth sequence's speeds at the step's ends, raw/s
    };
    bool planPass(std::vector<std::uint8_t>& targets, std::vector<StepPlan>& plans,
                  const std::vector<unsigned>& floors);
    void startStep();          // the move of step_ from targets_
    std::string place() const; // what, loop, step and label
    Nanos stepStart() const { return t0_ + stepOffset_; }
    std::uint8_t count() const { return static_cast<std::uint8_t>(servos_); }

    std::vector<PlanStep> steps_;
    unsigned loops_;
    Nanos period_;
    unsigned servos_;
    std::string what_;

    std::vector<std::uint8_t> targets_;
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
    std::vector<Nanos> lateness_;
    Nanos largestLateness_ = 0;
    unsigned framesSent_ = 0;
    unsigned movesFramesSent_ = 0; // of the current move
    unsigned timedFrames_ = 0;
    unsigned timedPlanned_ = 0;
    Nanos timedDuration_ = 0;
};

} // namespace kinovex::motion

#endif
