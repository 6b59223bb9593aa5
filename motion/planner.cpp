/*
 * Works out how long a servo move must take and what byte angles to send at each moment of it.
 * moveTime finds the time from the tightest servo, through leastSeconds or leastSmoothSeconds, and
 * a Move built with that time precomputes a shape per servo where its kind needs one. From then on
 * frame is a pure function of the frame number: it takes the due time, gets each servo's distance
 * from ease or travelled, and rounds to a byte. Times are kept as integer nanoseconds and become
 * doubles only inside the formulas. The formulas work on distances without sign; frame puts the
 * direction back.
 */
#include "planner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kinovex::motion {

namespace {

// The easings first, in the order the first format had them; a new curve goes at the end.
const std::vector<CurveInfo> kCurves = {
    {Easing::Linear, "linear", false},      {Easing::EaseIn, "ease-in", false},
    {Easing::EaseOut, "ease-out", false},   {Easing::EaseInOut, "ease-in-out", false},
    {Easing::Trapezoid, "trapezoid", true}, {Easing::SCurve, "s-curve", true},
};

std::string joinedNames() {
    std::string text;
    for (const CurveInfo& curve : kCurves) {
        text += (text.empty() ? "" : ", ") + std::string(curve.name);
    }
    return text;
}

// The s-curve's distance over one ramp, as a share of ramp time x cruise speed, at u of the ramp
// (0 to 1): the speed rises as 2u^2 to half way, then as 1 - 2(1-u)^2.
double sRamp(double u) {
    // The two halves meet at u = 0.5, where both give 1/12. At u = 1 the result is 1/2, so an
    // s-curve ramp covers the same distance as a straight one; profileTravel relies on this to use
    // one middle formula for both profiles.
    if (u <= 0.5) {
        return 2.0 * u * u * u / 3.0;
    }
    const double q = 1.0 - u;
    return u - 0.5 + 2.0 * q * q * q / 3.0;
}

constexpr Nanos kNanosPerMs = 1'000'000;
// 31 years: far beyond the longest move, and far within the integer.
constexpr Nanos kMaxPeriod = 1'000'000'000'000'000'000;

} // namespace

const std::vector<CurveInfo>& curves() {
    return kCurves;
}

// The match is exact, including case and hyphens; an unknown or empty name gives nullopt.
std::optional<Easing> easingFromName(std::string_view name) {
    for (const CurveInfo& entry : kCurves) {
        if (name == entry.name) {
            return entry.easing;
        }
    }
    return std::nullopt;
}

const char* easingName(Easing easing) {
    for (const CurveInfo& entry : kCurves) {
        if (entry.easing == easing) {
            return entry.name;
        }
    }
    // Reached only for a value that is not in the table, so callers get a printable name and never
    // null.
    return "linear";
}

const char* easingNames() {
    // Built on the first call and kept, so the returned pointer stays valid after the call.
    static const std::string names = joinedNames();
    return names.c_str();
}

// Says the same as the profile flag in kCurves, and the two have to agree when a curve is added.
bool isProfile(Easing easing) {
    return easing == Easing::Trapezoid || easing == Easing::SCurve;
}

// Written out multiplication by multiplication, left to right, so that another language doing
// the same operations in IEEE doubles gets the same bits (the target is built without
// contraction into fused multiply-adds).
double ease(Easing easing, double p) {
    switch (easing) {
    case Easing::Linear:
        return p;
    case Easing::EaseIn:
        return p * p * p;
    // Ease-in mirrored: at p = 0.5 it has already covered 1 - 0.125 = 0.875.
    case Easing::EaseOut: {
        const double q = 1.0 - p;
        return 1.0 - q * q * q;
    }
    // Both branches give 0.5 at p = 0.5 (4 x 0.125, and 1 - 1/2), so the curve has no step where
    // they join.
    case Easing::EaseInOut:
        if (p < 0.5) {
            return 4.0 * p * p * p;
        } else {
            const double q = 2.0 - 2.0 * p;
            return 1.0 - q * q * q / 2.0;
        }
    case Easing::Trapezoid:
    case Easing::SCurve:
        // Distance 1 in time 1 with ramp 0.5 and cruise 2 is what gentlestShape gives without a
        // speed limit. At p = 0.25 the trapezoid has covered 2 x 0.0625 / 1 = 0.125.
        return profileTravel(easing, 1.0, 1.0, 0.5, 2.0, p);
    }
    return p;
}

std::optional<double> leastSeconds(Easing easing, double distance, const ServoLimits& limits) {
    const double v = limits.maxSpeed;
    const double a = limits.maxAccel;
    // Comes before the test for curves that cannot keep an acceleration limit, so a servo that
    // stays still does not rule a curve out.
    if (distance <= 0) {
        return 0.0;
    }
    // The easings' peak speed (times distance / time) and peak acceleration (times distance /
    // time^2): linear 1 and none, ease-in and ease-out 3 and none (a jump at one end),
    // ease-in-out 3 and 12.
    const auto eased = [&](double speedShare, double accelShare) -> std::optional<double> {
        // A share of 0 marks a curve that jumps in speed, which no length of time brings within an
        // acceleration limit.
        if (a > 0 && accelShare == 0) {
            return std::nullopt;
        }
        // The longer of the two times holds both limits. Ease-in-out over 100 raw at 100 raw/s and
        // 200 raw/s^2 needs 3 s for speed and sqrt(6), about 2.45 s, for acceleration, so 3 s.
        double seconds = v > 0 ? speedShare * distance / v : 0.0;
        if (a > 0) {
            seconds = std::max(seconds, std::sqrt(accelShare * distance / a));
        }
        return seconds;
    };
    switch (easing) {
    case Easing::Linear:
        return eased(1.0, 0.0);
    case Easing::EaseIn:
    case Easing::EaseOut:
        return eased(3.0, 0.0);
    case Easing::EaseInOut:
        return eased(3.0, 12.0);
    case Easing::Trapezoid:
    case Easing::SCurve:
        break;
    }
    // The s-curve's acceleration peaks at twice its mean over a ramp: its time is the trapezoid's
    // at half the acceleration.
    const double accel = easing == Easing::SCurve ? a / 2.0 : a;
    // Two ramps up to full speed cover v^2 / accel together, so a shorter distance never reaches v
    // and is a pure triangle. With v = 100 and accel = 200 the border is 50 raw: 100 raw takes 1 +
    // 0.5 = 1.5 s, while 32 raw takes 2 x sqrt(0.16) = 0.8 s.
    if (v > 0 && accel > 0) {
        return distance >= v * v / accel ? distance / v + v / accel
                                         : 2.0 * std::sqrt(distance / accel);
    }
    // With no acceleration limit the least time is all cruise; gentlestShape then finds a ramp of
    // 0.
    if (v > 0) {
        return distance / v;
    }
    if (accel > 0) {
        return 2.0 * std::sqrt(distance / accel);
    }
    return 0.0;
}

// Solves the two bounds, 2 x distance / time and 6 x distance / time^2, for time and takes the
// longer. A limit of 0 adds nothing, so without limits the result is 0.
double leastSmoothSeconds(double distance, const ServoLimits& limits) {
    double seconds = 0;
    if (distance > 0 && limits.maxSpeed > 0) {
        seconds = 2.0 * distance / limits.maxSpeed;
    }
    if (distance > 0 && limits.maxAccel > 0) {
        seconds = std::max(seconds, std::sqrt(6.0 * distance / limits.maxAccel));
    }
    return seconds;
}

unsigned wholeMs(double seconds) {
    // Without the slack, 1.5 s that came out a hair high as a double would become 1501 ms instead
    // of 1500.
    const double ms = std::ceil(seconds * 1000.0 - 1e-6);
    // Written as a negation so that NaN lands here too; converting such values to unsigned would
    // be undefined. The value returned is above kMaxDurationMs, so moveTime refuses it as too
    // long.
    if (!(ms < 4e9)) {
        return 4'000'000'000u;
    }
    return ms <= 0 ? 0u : static_cast<unsigned>(ms);
}

std::string shortNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string shown = text;
    // Stops at the decimal point, so "100.00" becomes "100" and not "1"; "2.50" becomes "2.5".
    while (shown.back() == '0') {
        shown.pop_back();
    }
    if (shown.back() == '.') {
        shown.pop_back();
    }
    // A small negative such as -0.001 prints as "-0.00" and would otherwise be shown as "-0".
    return shown == "-0" ? "0" : shown;
}

bool moveTime(const std::vector<std::uint8_t>& start, const std::vector<std::uint8_t>& target,
              Easing easing, std::optional<unsigned> inMs, const ServoTable* table, unsigned& ms,
              std::string& error, TimeFault* fault, bool smooth) {
    // Writes the fault only on failure. A caller that reads it after success sees what it held
    // before, and ms is likewise untouched on failure.
    const auto failed = [&](TimeFault what) {
        if (fault != nullptr) {
            *fault = what;
        }
        return false;
    };
    unsigned need = 0;
    std::size_t slowest = 0;
    for (std::size_t i = 0; i < start.size() && i < target.size(); ++i) {
        const int distance = std::abs(int(target[i]) - int(start[i]));
        // Only servos that move and have a limit count. When none does, need stays 0, and without
        // inMs the move takes 0 ms.
        if (distance == 0 || table == nullptr || i >= table->size() || !(*table)[i].limits.any()) {
            continue;
        }
        const ServoInfo& servo = (*table)[i];
        // For a smooth piece the easing plays no part; its bound comes from the cubic alone.
        const std::optional<double> least = smooth ? leastSmoothSeconds(distance, servo.limits)
                                                   : leastSeconds(easing, distance, servo.limits);
        // Refused whatever inMs says, since more time does not remove the jump in speed.
        if (!least) {
            error = std::string(easingName(easing)) + " cannot keep " + servo.name +
                    " within its max_accel of " +
                    shortNumber(servo.limits.maxAccel * servo.unitsPerRaw) + " " + servo.unit +
                    "/s^2: use ease-in-out, trapezoid or s-curve";
            return failed(TimeFault::CannotKeep);
        }
        const unsigned servoNeeds = wholeMs(*least);
        // The strict comparison names the first servo when several need the same time.
        if (servoNeeds > need) {
            need = servoNeeds;
            slowest = i;
        }
    }
    // Call this only when need is above 0: only then does slowest point at a servo with limits and
    // is table known not to be null. Both uses below ensure it. A full message reads "500 ms is
    // too short, needs at least 1500 ms: elbow moves 100 raw at 100 raw/s and 200 raw/s^2".
    const auto needs = [&]() {
        const ServoInfo& servo = (*table)[slowest];
        const int distance = std::abs(int(target[slowest]) - int(start[slowest]));
        std::string text = "needs at least " + std::to_string(need) + " ms: " + servo.name +
                           " moves " + shortNumber(distance * servo.unitsPerRaw) + " " + servo.unit;
        const char* joint = " at ";
        if (servo.limits.maxSpeed > 0) {
            text += joint + shortNumber(servo.limits.maxSpeed * servo.unitsPerRaw) + " " +
                    servo.unit + "/s";
            joint = " and ";
        }
        if (servo.limits.maxAccel > 0) {
            text += joint + shortNumber(servo.limits.maxAccel * servo.unitsPerRaw) + " " +
                    servo.unit + "/s^2";
        }
        return text;
    };
    // Tested before inMs, so a move that can never fit is reported as too long, not as given too
    // little time.
    if (need > kMaxDurationMs) {
        error =
            needs() + ", longer than a move may take (" + std::to_string(kMaxDurationMs) + " ms)";
        return failed(TimeFault::TooLong);
    }
    if (inMs && *inMs < need) {
        error = std::to_string(*inMs) + " ms is too short, " + needs();
        return failed(TimeFault::TooShort);
    }
    ms = inMs ? *inMs : need;
    return true;
}

void gentlestShape(double distance, double seconds, double maxSpeed, double& ramp, double& cruise) {
    if (distance <= 0 || seconds <= 0) {
        ramp = 0;
        cruise = 0;
        return;
    }
    // Without a limit in the way the speed is a triangle: up for half the time, down for the other
    // half, with its peak at twice the mean speed.
    ramp = seconds / 2.0;
    if (maxSpeed > 0 && 2.0 * distance / seconds > maxSpeed) {
        // The distance is cruise x (seconds - ramp), so fixing cruise at maxSpeed gives the ramp.
        // For 100 raw in 1.5 s at 100 raw/s the triangle would peak at 133, so the ramp shrinks to
        // 1.5 - 1 = 0.5 s and cruise is 100. The max keeps the ramp from going below 0.
        ramp = std::max(0.0, seconds - distance / maxSpeed);
    }
    cruise = distance / (seconds - ramp);
}

double profileTravel(Easing profile, double distance, double seconds, double ramp, double cruise,
                     double t) {
    if (t <= 0) {
        return 0.0;
    }
    if (t >= seconds) {
        return distance;
    }
    // No ramp means constant speed; leaving here also keeps the formulas below from dividing by 0.
    if (ramp <= 0) {
        return std::min(distance, cruise * t);
    }
    const auto ramped = [&](double tau) {
        if (profile == Easing::SCurve) {
            return cruise * ramp * sRamp(tau / ramp);
        }
        return cruise * tau * tau / (2.0 * ramp);
    };
    if (t < ramp) {
        return ramped(t);
    }
    if (t <= seconds - ramp) {
        return cruise * ramp / 2.0 + cruise * (t - ramp);
    }
    // The slowing ramp is the starting one run backwards from the end, so the curve closes on
    // distance.
    return distance - ramped(seconds - t);
}

namespace {

struct Cubic {
    double c1, c2, c3; // travel = ((c3 s + c2) s + c1) s, s = t / seconds
};

// The coefficients make travel 0 at s = 0 and distance at s = 1 (c1 + c2 + c3 = distance), with
// the given speeds at both ends. Speeds are multiplied by seconds because s runs from 0 to 1.
Cubic cubicOf(double distance, double seconds, double v0, double v1) {
    const double c1 = seconds * v0;
    const double c2 = 3.0 * distance - 2.0 * seconds * v0 - seconds * v1;
    const double c3 = -2.0 * distance + seconds * v0 + seconds * v1;
    return {c1, c2, c3};
}

} // namespace

double smoothTravel(double distance, double seconds, double v0, double v1, double t) {
    if (t <= 0) {
        return 0.0;
    }
    if (t >= seconds) {
        return distance;
    }
    const Cubic c = cubicOf(distance, seconds, v0, v1);
    const double s = t / seconds;
    return ((c.c3 * s + c.c2) * s + c.c1) * s;
}

void smoothPeaks(double distance, double seconds, double v0, double v1, double& speed,
                 double& accel) {
    speed = std::max(std::fabs(v0), std::fabs(v1));
    accel = 0;
    if (seconds <= 0) {
        return;
    }
    const Cubic c = cubicOf(distance, seconds, v0, v1);
    // Speed is a quadratic in s, so besides the ends it can peak only at its turning point, which
    // counts only inside the piece. With c3 = 0 speed is linear and the ends are enough.
    if (c.c3 != 0) {
        const double s = -c.c2 / (3.0 * c.c3);
        if (s > 0 && s < 1) {
            speed = std::max(speed, std::fabs((3.0 * c.c3 * s + 2.0 * c.c2) * s + c.c1) / seconds);
        }
    }
    // Acceleration is linear in s, so its largest magnitude is at an end. For 100 raw in 1 s from
    // rest to rest the speed peaks at 150 raw/s and the acceleration at 600 raw/s^2.
    accel =
        std::max(std::fabs(2.0 * c.c2), std::fabs(6.0 * c.c3 + 2.0 * c.c2)) / (seconds * seconds);
}

Nanos periodFromRate(double rate) {
    // A rate so small that its period passes the bound gives every move one frame, as the exact
    // period would; the bound keeps the conversion to an integer defined.
    const double period = std::floor(1e9 / rate + 0.5);
    return period < static_cast<double>(kMaxPeriod) ? static_cast<Nanos>(period) : kMaxPeriod;
}

Nanos serialPeriod(unsigned servos) {
    // "s" + n angles and n speeds of up to three digits and ";" each + "\n", then "k\n".
    const Nanos bytes = 8 * static_cast<Nanos>(servos) + 4;
    const Nanos bitsTimesMs = bytes * 10 * 1000;
    // Adding 9599 rounds the integer division up. Six servos make 52 bytes, 520 bits, 54.2 ms, so
    // the period is 55 ms.
    return (bitsTimesMs + 9599) / 9600 * kNanosPerMs;
}

// frames_ is computed from duration_ and period_, so those must stay declared before it in the
// class. The division rounds up: 110 ms at a 20 ms period makes 6 frames. A period below 1 becomes
// 1, which keeps the division defined.
Move::Move(std::vector<std::uint8_t> start, std::vector<std::uint8_t> target, unsigned durationMs,
           Easing easing, Nanos period)
    : start_(std::move(start)), target_(std::move(target)),
      duration_(static_cast<Nanos>(durationMs) * kNanosPerMs), easing_(easing),
      period_(std::max<Nanos>(period, 1)),
      frames_(duration_ == 0 ? 1 : static_cast<unsigned>((duration_ + period_ - 1) / period_)) {
    // Both vectors must match in length for the loops that index them together. Extra targets are
    // dropped and absent ones become 0, which is a real angle and not "stay".
    target_.resize(start_.size(), 0);
    // A profile needs shapes_ filled, so the object is rebuilt by the constructor below with an
    // empty limit list.
    if (isProfile(easing)) {
        *this = Move(start_, target_, durationMs, easing, period, {});
    }
}

Move::Move(std::vector<std::uint8_t> start, std::vector<std::uint8_t> target, unsigned durationMs,
           Easing profile, Nanos period, const std::vector<ServoLimits>& limits)
    : start_(std::move(start)), target_(std::move(target)),
      duration_(static_cast<Nanos>(durationMs) * kNanosPerMs), easing_(profile),
      period_(std::max<Nanos>(period, 1)),
      frames_(duration_ == 0 ? 1 : static_cast<unsigned>((duration_ + period_ - 1) / period_)),
      kind_(Kind::Profile) {
    target_.resize(start_.size(), 0);
    const double seconds = static_cast<double>(durationMs) / 1000.0;
    shapes_.resize(start_.size());
    for (std::size_t i = 0; i < start_.size(); ++i) {
        const int distance = std::abs(int(target_[i]) - int(start_[i]));
        // Only the speed limit shapes the ramp. The acceleration limit holds because the duration
        // is at least leastSeconds and the ramps are as long as they can be.
        const double maxSpeed = i < limits.size() ? limits[i].maxSpeed : 0.0;
        gentlestShape(distance, seconds, maxSpeed, shapes_[i].a, shapes_[i].b);
    }
}

// easing_ is set only to have a value; nothing reads it for this kind.
Move::Move(std::vector<std::uint8_t> start, std::vector<std::uint8_t> target, unsigned durationMs,
           Nanos period, const std::vector<double>& v0, const std::vector<double>& v1)
    : start_(std::move(start)), target_(std::move(target)),
      duration_(static_cast<Nanos>(durationMs) * kNanosPerMs), easing_(Easing::Linear),
      period_(std::max<Nanos>(period, 1)),
      frames_(duration_ == 0 ? 1 : static_cast<unsigned>((duration_ + period_ - 1) / period_)),
      kind_(Kind::Smooth) {
    target_.resize(start_.size(), 0);
    shapes_.resize(start_.size());
    for (std::size_t i = 0; i < start_.size(); ++i) {
        // A servo beyond the end of a speed list starts or ends its piece at rest.
        shapes_[i].a = i < v0.size() ? v0[i] : 0.0;
        shapes_[i].b = i < v1.size() ? v1[i] : 0.0;
    }
}

double Move::travelled(std::size_t i, Nanos t) const {
    const int distance = std::abs(int(target_[i]) - int(start_[i]));
    // Tested first, so a move of 0 ms counts as finished at t = 0 and duration_ is never 0 in the
    // division below.
    if (t >= duration_) {
        return distance;
    }
    if (t <= 0) {
        return 0.0;
    }
    const double seconds = static_cast<double>(duration_) / 1e9;
    const double at = static_cast<double>(t) / 1e9;
    switch (kind_) {
    case Kind::Eased:
        return static_cast<double>(distance) *
               ease(easing_, static_cast<double>(t) / static_cast<double>(duration_));
    case Kind::Profile:
        return profileTravel(easing_, distance, seconds, shapes_[i].a, shapes_[i].b, at);
    case Kind::Smooth:
        return smoothTravel(distance, seconds, shapes_[i].a, shapes_[i].b, at);
    }
    return distance;
}

Nanos Move::dueAt(unsigned k) const {
    // The last frame is pulled in to the end time: at 110 ms and a 20 ms period, frame 6 is due at
    // 110 ms, not 120.
    return std::min(static_cast<Nanos>(k) * period_, duration_);
}

unsigned Move::dueFrame(Nanos now) const {
    // The division alone would give 5 at the end of that 110 ms move and never reach its last,
    // shorter-spaced frame.
    if (now >= duration_) {
        return frames_;
    }
    return static_cast<unsigned>(now / period_);
}

std::vector<std::uint8_t> Move::frame(unsigned k) const {
    // Returned without arithmetic, so no rounding can make the move end beside its target; a
    // higher k repeats the target.
    if (k >= frames_) {
        return target_;
    }
    const double p = static_cast<double>(dueAt(k)) / static_cast<double>(duration_);
    // Easings share one progress for all servos, so it is computed once; the other kinds differ
    // per servo and go through travelled.
    const double e = kind_ == Kind::Eased ? ease(easing_, p) : 0.0;
    std::vector<std::uint8_t> angles(start_.size());
    for (std::size_t i = 0; i < start_.size(); ++i) {
        const int from = start_[i];
        const int to = target_[i];
        const int distance = to >= from ? to - from : from - to;
        const double moved =
            kind_ == Kind::Eased ? static_cast<double>(distance) * e : travelled(i, dueAt(k));
        // The distance is rounded, not the angle, so rising and falling moves mirror each other.
        // At 1.5 raw travelled the step is 2 both ways: 10 to 13 gives 12, and 13 to 10 gives 11.
        const double rounded = std::floor(moved + 0.5);
        // Holding the step within the distance keeps the angle between start and target, and so
        // within a byte.
        const int step = static_cast<int>(std::clamp(rounded, 0.0, static_cast<double>(distance)));
        angles[i] = static_cast<std::uint8_t>(to >= from ? from + step : from - step);
    }
    return angles;
}

} // namespace kinovex::motion
