#include "planner.h"

#include <algorithm>
#include <cmath>

namespace kinovex::motion {

namespace {

struct EasingName {
    Easing easing;
    const char* name;
};

constexpr EasingName kEasings[] = {
    {Easing::Linear, "linear"},
    {Easing::EaseIn, "ease-in"},
    {Easing::EaseOut, "ease-out"},
    {Easing::EaseInOut, "ease-in-out"},
};

constexpr Nanos kNanosPerMs = 1'000'000;
// 31 years: far beyond the longest move, and far within the integer.
constexpr Nanos kMaxPeriod = 1'000'000'000'000'000'000;

} // namespace

std::optional<Easing> easingFromName(std::string_view name) {
    for (const EasingName& entry : kEasings) {
        if (name == entry.name) {
            return entry.easing;
        }
    }
    return std::nullopt;
}

const char* easingName(Easing easing) {
    for (const EasingName& entry : kEasings) {
        if (entry.easing == easing) {
            return entry.name;
        }
    }
    return "linear";
}

const char* easingNames() {
    return "linear, ease-in, ease-out, ease-in-out";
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
    case Easing::EaseOut: {
        const double q = 1.0 - p;
        return 1.0 - q * q * q;
    }
    case Easing::EaseInOut:
        if (p < 0.5) {
            return 4.0 * p * p * p;
        } else {
            const double q = 2.0 - 2.0 * p;
            return 1.0 - q * q * q / 2.0;
        }
    }
    return p;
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
    return (bitsTimesMs + 9599) / 9600 * kNanosPerMs;
}

Move::Move(std::vector<std::uint8_t> start, std::vector<std::uint8_t> target, unsigned durationMs,
           Easing easing, Nanos period)
    : start_(std::move(start)), target_(std::move(target)),
      duration_(static_cast<Nanos>(durationMs) * kNanosPerMs), easing_(easing),
      period_(std::max<Nanos>(period, 1)),
      frames_(duration_ == 0 ? 1 : static_cast<unsigned>((duration_ + period_ - 1) / period_)) {
    target_.resize(start_.size(), 0);
}

Nanos Move::dueAt(unsigned k) const {
    return std::min(static_cast<Nanos>(k) * period_, duration_);
}

unsigned Move::dueFrame(Nanos now) const {
    if (now >= duration_) {
        return frames_;
    }
    return static_cast<unsigned>(now / period_);
}

std::vector<std::uint8_t> Move::frame(unsigned k) const {
    if (k >= frames_) {
        return target_;
    }
    const double p = static_cast<double>(dueAt(k)) / static_cast<double>(duration_);
    const double e = ease(easing_, p);
    std::vector<std::uint8_t> angles(start_.size());
    for (std::size_t i = 0; i < start_.size(); ++i) {
        const int from = start_[i];
        const int to = target_[i];
        const int distance = to >= from ? to - from : from - to;
        const double rounded = std::floor(static_cast<double>(distance) * e + 0.5);
        const int step = static_cast<int>(std::clamp(rounded, 0.0, static_cast<double>(distance)));
        angles[i] = static_cast<std::uint8_t>(to >= from ? from + step : from - step);
    }
    return angles;
}

} // namespace kinovex::motion
