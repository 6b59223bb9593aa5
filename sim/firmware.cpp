/*
 * Simulates servos that each have a target, limits, a raw speed and a position. Every change of
 * target goes through retarget, which applies the limits. With motion on, positions change only in
 * advance, so the caller must keep calling it for atRest to become true after a move.
 */
#include "firmware.h"

#include <algorithm>
#include <cmath>

namespace kinovex::sim {

Firmware::Firmware(unsigned servoCount, bool motion)
    : servos_(std::max(servoCount, 1U)), motion_(motion) {}

void Firmware::retarget(Servo& servo, std::uint8_t angle) {
    // clamp needs min <= max, which setConfig ensures. Under the default limits an angle of 255 is
    // stored as 254.
    servo.target = std::clamp(angle, servo.min, servo.max);
    if (!motion_) {
        servo.position = servo.target;
    }
}

bool Firmware::setServo(unsigned nr, std::uint8_t angle, std::uint8_t rawSpeed) {
    if (nr >= servos_.size()) {
        return false;
    }
    servos_[nr].rawSpeed = rawSpeed;
    retarget(servos_[nr], angle);
    return true;
}

std::optional<Firmware::Reading> Firmware::getServo(unsigned nr) const {
    if (nr >= servos_.size()) {
        return std::nullopt;
    }
    return Reading{servos_[nr].target, servos_[nr].rawSpeed};
}

bool Firmware::setConfig(unsigned nr, std::uint8_t min, std::uint8_t max) {
    if (nr >= servos_.size() || min > max) {
        return false;
    }
    Servo& servo = servos_[nr];
    servo.min = min;
    servo.max = max;
    // The new limits must be stored first. A target of 200 under a new maximum of 150 becomes 150,
    // and widening the limits later does not bring 200 back.
    retarget(servo, servo.target);
    return true;
}

std::optional<Firmware::Reading> Firmware::getConfig(unsigned nr) const {
    if (nr >= servos_.size()) {
        return std::nullopt;
    }
    return Reading{servos_[nr].min, servos_[nr].max};
}

bool Firmware::setAll(const std::uint8_t* angles, const std::uint8_t* rawSpeeds, unsigned n) {
    if (n > servos_.size()) {
        return false;
    }
    for (unsigned i = 0; i < n; ++i) {
        servos_[i].rawSpeed = rawSpeeds[i];
        retarget(servos_[i], angles[i]);
    }
    return true;
}

void Firmware::getAll(std::vector<std::uint8_t>& angles,
                      std::vector<std::uint8_t>& rawSpeeds) const {
    angles.clear();
    rawSpeeds.clear();
    for (const Servo& servo : servos_) {
        angles.push_back(servo.target);
        rawSpeeds.push_back(servo.rawSpeed);
    }
}

bool Firmware::atRest() const {
    // Exact comparison works because advance assigns the target itself on arrival.
    return std::all_of(servos_.begin(), servos_.end(),
                       [](const Servo& s) { return s.position == s.target; });
}

void Firmware::advance(unsigned ms) {
    if (!motion_) {
        return;
    }
    for (Servo& servo : servos_) {
        // Raw speed 127 gives 256 degrees a second, so 10 ms move a servo by 2.56 degrees. Raw
        // speed 255 gives a step of 0.
        const double step = 2.0 * (255 - servo.rawSpeed) * ms / 1000.0;
        const double gap = servo.target - servo.position;
        // Taking the target once the gap fits in the step prevents overshooting; otherwise
        // copysign moves the position toward it.
        servo.position =
            std::abs(gap) <= step ? servo.target : servo.position + std::copysign(step, gap);
    }
}

std::optional<double> Firmware::position(unsigned nr) const {
    if (nr >= servos_.size()) {
        return std::nullopt;
    }
    return servos_[nr].position;
}

} // namespace kinovex::sim
