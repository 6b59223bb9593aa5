// The planner of timed moves: pure arithmetic, no clock and no device. Front ends in other
// languages implement the same arithmetic and are tested against tests/motion/vectors.json, so
// every rounding and every order of operations here is part of the format.
#ifndef KINOVEX_MOTION_PLANNER_H
#define KINOVEX_MOTION_PLANNER_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kinovex::motion {

// Nanoseconds from the start of a move (or of a sequence).
using Nanos = std::int64_t;

enum class Easing { Linear, EaseIn, EaseOut, EaseInOut };

std::optional<Easing> easingFromName(std::string_view name);
const char* easingName(Easing easing);
// "linear, ease-in, ease-out, ease-in-out": for messages.
const char* easingNames();

// The eased progress for a progress p in [0, 1] (cubic curves).
double ease(Easing easing, double p);

constexpr unsigned kMaxDurationMs = 600000;
constexpr double kMaxRate = 1000.0;
// 50 frames a second over USB.
constexpr Nanos kUsbPeriod = 20'000'000;

// The frame period for a rate in frames a second (0 < rate <= kMaxRate), to the nearest ns; a
// period longer than any move stands for every one beyond it (a tiny rate gives one frame a move).
Nanos periodFromRate(double rate);
// What a 9600-baud line carries: the longest all-servo request for servos servos plus its
// two-byte acknowledgement, ten bits a byte, rounded up to whole milliseconds.
Nanos serialPeriod(unsigned servos);

// One timed move of every servo of a frame from start to target. A servo that is not part of
// the move has its target equal to its start.
class Move {
  public:
    Move(std::vector<std::uint8_t> start, std::vector<std::uint8_t> target, unsigned durationMs,
         Easing easing, Nanos period);

    std::size_t servoCount() const { return start_.size(); }
    Nanos duration() const { return duration_; }
    Nanos period() const { return period_; }
    // Frames 1 to frameCount(); a move of 0 ms has one.
    unsigned frameCount() const { return frames_; }
    // When frame k is due, counted from the move's start; the last is due at the end time.
    Nanos dueAt(unsigned k) const;
    // The latest frame due at now (0 when none is yet): a late frame is replaced by it.
    unsigned dueFrame(Nanos now) const;
    // The angles of frame k; the last frame is the targets exactly.
    std::vector<std::uint8_t> frame(unsigned k) const;
    const std::vector<std::uint8_t>& target() const { return target_; }

  private:
    std::vector<std::uint8_t> start_;
    std::vector<std::uint8_t> target_;
    Nanos duration_;
    Easing easing_;
    Nanos period_;
    unsigned frames_;
};

} // namespace kinovex::motion

#endif
