// The motion the device worker plays: a play waiting to start, the stops asked for and answered,
// and what plays, frame by frame between the reads. The worker composes it: every call is made
// with the worker's mutex held, which the calls that reach the controller release around each
// library call (the worker hands its lock in), and each frame sent is reported to the worker,
// which shows it and tells the read cycle. The device link holds the controller open from a
// motion's start to its end.
#ifndef KINOVEX_PANEL_WORKER_MOTION_H
#define KINOVEX_PANEL_WORKER_MOTION_H

#include "device_link.h"

#include <playback.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kinovex::panel {

// A motion that had not started yet when a newer one (or a stop) took its place.
constexpr std::uint8_t kReplaced = 253;
// A motion refused before its first frame: a target outside its servo's limits.
constexpr std::uint8_t kRefused = 252;

// What a motion is, for the state and for messages: kind "move", "pose" or "sequence", and the
// pose's or sequence's name.
struct PlayInfo {
    std::string kind;
    std::string name;
};

// The motion being played.
struct PlayState {
    PlayInfo info;
    unsigned step = 1; // from 1
    unsigned loop = 1; // from 1
    unsigned frames = 0;
    motion::Nanos latest = 0; // the largest lateness of a frame so far
    unsigned skipped = 0;     // frames replaced by a later one, being late
};

// How the last motion ended: "done", "stopped" or "failed"; where, in words; the library's code
// of a failed call.
struct PlayEnd {
    PlayInfo info;
    std::string outcome;
    std::string where;
    std::string reason; // of a stop: "stopped", "a servo was set", "the transport was switched"
    std::uint8_t code = 0;
    unsigned frames = 0;
    motion::Nanos latest = 0;
    unsigned skipped = 0;
};

struct StopResult {
    std::uint8_t code = 0;   // SERVO_OK, kTimedOut or kStopping
    bool wasPlaying = false; // something played, or was about to start, and was stopped
    std::string where;       // where it stopped
};

// What a setServos of a motion sent: the targets and speeds of every servo.
struct MotionFrame {
    const std::vector<std::uint8_t>& angles;
    const std::vector<std::uint8_t>& speeds;
    bool speedsOnly; // only the speeds changed (given back at the end), not where servos head
};

// A play handed to the worker, and its answer once its one read of the servos is done.
struct PlayJob {
    std::unique_ptr<motion::Playback> playback;
    PlayInfo info;
    bool done = false;
    std::uint8_t code = 0;
    std::string refusal;
};

class WorkerMotion {
  public:
    using Lock = std::unique_lock<std::mutex>;
    using Time = std::chrono::steady_clock::time_point;

    // `frameSent` is called, with the lock held, after each setServos the motion made.
    WorkerMotion(DeviceLink& device, std::atomic<std::uint64_t>& calls,
                 std::function<void(const MotionFrame&)> frameSent);

    // The callers' side. A play to start, replacing one still waiting (answered kReplaced).
    std::shared_ptr<PlayJob> offer(std::unique_ptr<motion::Playback> playback, PlayInfo info);
    // A play not started by its caller's deadline leaves.
    void withdraw(const std::shared_ptr<PlayJob>& job);
    // A stop, answered once the worker has carried it out.
    std::uint64_t askStop() { return ++stopsAsked_; }
    std::optional<StopResult> stopAnswer(std::uint64_t ticket) const;

    // The worker's side, in the order the worker asks: stops, a play to start, a write that ends
    // what plays, the frame that is due.
    bool stopAsked() const { return stopsAsked_ > stopsDone_; }
    void answerStops(Lock& lock);
    bool startPending() const { return pending_ != nullptr; }
    void start(Lock& lock);
    bool playing() const { return playback_ != nullptr; }
    // A new pass of the worker's loop: a turn it had is over.
    void newPass() { turnNow_ = false; }
    // Ended by the person's hand: a write of a target, or of the transport.
    void endByWrite(Lock& lock, const char* reason);
    Time frameDue() const;
    // Frames due no later than the one before them leave the loop one turn between any two:
    // true when the loop has that turn now instead of the frame.
    bool takeTurn();
    void sendFrame(Lock& lock);
    // Whether a call that took `cost` lately may run before the next frame: always while nothing
    // plays, or the loop has its turn.
    bool fitsBeforeFrame(Time now, std::chrono::steady_clock::duration cost) const;
    // `t`, or the next frame's due time if that comes first.
    Time notPast(Time t) const;

    const std::optional<PlayState>& state() const { return playing_; }
    const std::optional<PlayEnd>& lastPlay() const { return lastPlay_; }

  private:
    // `another`: a new motion follows at once, on the controller held open for this one.
    void end(const char* outcome, const char* reason, bool another = false);
    bool restoreSpeeds(Lock& lock);

    DeviceLink& device_;
    std::atomic<std::uint64_t>& calls_;
    const std::function<void(const MotionFrame&)> frameSent_;

    std::shared_ptr<PlayJob> pending_;
    std::uint64_t stopsAsked_ = 0;
    std::uint64_t stopsDone_ = 0;
    StopResult stopResult_;
    std::unique_ptr<motion::Playback> playback_;
    std::optional<PlayState> playing_;
    std::optional<PlayEnd> lastPlay_;
    // A frame was due no later than the one before it, so the loop gets a turn before it
    // (turnOwed_), and has it now (turnNow_): a read call then runs whether or not it fits.
    bool turnOwed_ = false;
    bool turnNow_ = false;
};

} // namespace kinovex::panel

#endif
