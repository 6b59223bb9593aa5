// The planner of timed moves: pure arithmetic, no clock and no device. Every front end reaches it
// (the C interface, Python through it, the panel); its frames are held to tests/motion/vectors.json
// and profile_vectors.json, which other programs may compute too, so every rounding and every
// order of operations here is part of the format.
#ifndef KINOVEX_MOTION_PLANNER_H
#define KINOVEX_MOTION_PLANNER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kinovex::motion {

// Nanoseconds from the start of a move (or of a sequence).
using Nanos = std::int64_t;

// How a move goes from start to target. The easings shape the move's time; the profiles (trapezoid,
// s-curve) shape each servo's speed within its limits and so can also set the move's time.
enum class Easing { Linear, EaseIn, EaseOut, EaseInOut, Trapezoid, SCurve };

// The one list of curves: the file's checker, its schema (a test compares them) and every front
// end take their names from it.
struct CurveInfo {
    Easing easing;
    const char* name;
    bool profile;
};
const std::vector<CurveInfo>& curves();

std::optional<Easing> easingFromName(std::string_view name);
const char* easingName(Easing easing);
// "linear, ease-in, ease-out, ease-in-out, trapezoid, s-curve": for messages.
const char* easingNames();
bool isProfile(Easing easing);

// The eased progress for a progress p in [0, 1] (cubic curves; a profile without limits is its
// gentlest shape, which depends on nothing but p).
double ease(Easing easing, double p);

// A servo's limits in raw units: raw per second and raw per second squared; 0: none.
struct ServoLimits {
    double maxSpeed = 0;
    double maxAccel = 0;
    bool any() const { return maxSpeed > 0 || maxAccel > 0; }
};

// The least time, in seconds, in which a servo can move distance raw units along the curve within
// its limits; nullopt when the curve cannot keep them at all (linear, ease-in and ease-out jump
// in speed at an end, so they cannot keep an acceleration limit).
std::optional<double> leastSeconds(Easing easing, double distance, const ServoLimits& limits);
// The same for a piece of a smooth curve (a cubic whose end speeds are at most twice its mean
// speed): its speed stays within 2 x distance / time and its acceleration within 6 x distance /
// time^2.
double leastSmoothSeconds(double distance, const ServoLimits& limits);
// A time in seconds as whole milliseconds, rounded up (a nanosecond's slack for the doubles).
unsigned wholeMs(double seconds);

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
    // A profile shapes each servo by its own limits (limits[i]; a servo beyond the list has none):
    // its gentlest trapezoid or s-curve that takes the whole time. durationMs must be at least the
    // least time of every servo (leastSeconds).
    Move(std::vector<std::uint8_t> start, std::vector<std::uint8_t> target, unsigned durationMs,
         Easing profile, Nanos period, const std::vector<ServoLimits>& limits);
    // A piece of a smooth curve: each servo's cubic from start at speed v0[i] to target at speed
    // v1[i] (raw per second, toward the target positive: a piece between two poses never turns).
    Move(std::vector<std::uint8_t> start, std::vector<std::uint8_t> target, unsigned durationMs,
         Nanos period, const std::vector<double>& v0, const std::vector<double>& v1);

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

    // How far servo i has moved toward its target at time t from the start, in raw units (0 to
    // the distance before rounding).
    double travelled(std::size_t i, Nanos t) const;

  private:
    // Per servo, for the profiles: the ramp time (s) and the cruise speed (raw/s); for the smooth
    // curve: the speeds at both ends (raw/s, toward the target positive).
    struct Shape {
        double a = 0;
        double b = 0;
    };
    enum class Kind { Eased, Profile, Smooth };

    std::vector<std::uint8_t> start_;
    std::vector<std::uint8_t> target_;
    Nanos duration_;
    Easing easing_;
    Nanos period_;
    unsigned frames_;
    Kind kind_ = Kind::Eased;
    std::vector<Shape> shapes_;
};

// What a message says of a servo, and its limits: by channel, for the servos of one controller.
struct ServoInfo {
    std::string name;       // "elbow"; empty for a servo known only by its channel
    std::string unit;       // "deg", "us", "raw"
    double unitsPerRaw = 1; // the unit's size of one raw step
    ServoLimits limits;     // raw
};
using ServoTable = std::vector<ServoInfo>;

// The time of one move from start to target along the curve: the least the servos' limits allow
// (table[i], none beyond it), or inMs when given and not shorter. False, with a message that names
// the servo that needs longest and the time it needs, when inMs is shorter, when the curve cannot
// keep a servo's limits, or when the least time passes kMaxDurationMs.
enum class TimeFault { None, TooShort, CannotKeep, TooLong };
bool moveTime(const std::vector<std::uint8_t>& start, const std::vector<std::uint8_t>& target,
              Easing easing, std::optional<unsigned> inMs, const ServoTable* table, unsigned& ms,
              std::string& error, TimeFault* fault = nullptr, bool smooth = false);
// A number for a message: up to two decimals, no trailing zeros.
std::string shortNumber(double value);

// A profile's gentlest shape for a distance in a time within a speed limit (0: none): the ramp
// time r and the cruise speed V. The ramps are as long as the speed limit lets them be.
void gentlestShape(double distance, double seconds, double maxSpeed, double& ramp, double& cruise);
// Distance covered at time t (s) of a profile of that shape and time: trapezoidal speed, or the
// s-curve's (its ramps in speed are two parabolas, so its acceleration is continuous).
double profileTravel(Easing profile, double distance, double seconds, double ramp, double cruise,
                     double t);
// A cubic from 0 at speed v0 to distance at speed v1 in seconds, at time t.
double smoothTravel(double distance, double seconds, double v0, double v1, double t);
// The largest speed and acceleration (raw/s, raw/s^2, magnitudes) along that cubic.
void smoothPeaks(double distance, double seconds, double v0, double v1, double& speed,
                 double& accel);

} // namespace kinovex::motion

#endif
