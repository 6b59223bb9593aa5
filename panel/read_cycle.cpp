#include "read_cycle.h"

#include <KinovexLib.h>

#include <algorithm>

namespace kinovex::panel {

namespace {

// The protocol's speed inversion; it is its own inverse.
std::uint8_t inverted(std::uint8_t speed) {
    return static_cast<std::uint8_t>(254 - speed);
}

} // namespace

ReadCycle::ReadCycle(DeviceLink& device, unsigned servos, std::atomic<std::uint64_t>& calls,
                     std::function<bool()> stopping)
    : device_(device), servos_(servos), calls_(calls), stopping_(std::move(stopping)) {}

std::uint8_t ReadCycle::count(std::uint8_t code) {
    calls_.fetch_add(1);
    return code;
}

// The highest servo's limits come first: a controller with fewer servos does not answer for it,
// so a wrong count shows before any value does. While reads go well the values are published
// after the at-rest flag; otherwise after the first limits.
void ReadCycle::begin(Transport transport, bool allLimits) {
    active_ = true;
    transport_ = transport;
    publishEarly_ = !allLimits;
    published_ = false;
    step_ = Step::Targets;
    angles_.clear();
    speeds_.clear();
    mins_.assign(servos_, 0);
    maxs_.assign(servos_, 254);
    known_.assign(servos_, false);
    flag_ = 1;
    limits_.clear();
    next_ = 0;
    if (allLimits) {
        limits_.push_back(servos_ - 1);
        for (unsigned i = 0; i + 1 < servos_; ++i) {
            limits_.push_back(i);
        }
    } else {
        limits_.push_back(limitCursor_);
        limitCursor_ = (limitCursor_ + 1) % servos_;
    }
}

std::chrono::steady_clock::duration ReadCycle::nextCallCost() const {
    return cost_[static_cast<std::size_t>(step_)];
}

// The targets over the serial line: the request carries no count, and the library decodes the
// reply as the caller's count of angles followed by as many speeds, whatever the reply holds.
// Read with room for the longest reply the line carries, every field the controller sent is
// seen, and the configured count's values are taken from them as the library would; a non-zero
// field beyond twice the count means that the controller has more servos, and that the speeds
// (which follow all angles) would be wrong. Over USB the count travels in the request, and a
// controller with fewer servos refuses it while it still answers other requests.
std::optional<CycleFailure> ReadCycle::readTargets() {
    const bool serial = transport_ == Transport::Uart;
    const unsigned n = servos_;
    const unsigned asked = serial ? kMaxServos : n;
    std::vector<std::uint8_t> angles(asked), speeds(asked);
    const std::uint8_t code =
        count(device_.getServos(angles.data(), speeds.data(), static_cast<std::uint8_t>(asked)));
    if (code != SERVO_OK) {
        std::uint8_t flag = 0;
        if (code == SERVO_ERR_READ && !serial && !stopping_() &&
            count(device_.isNotInMotion(&flag)) == SERVO_OK) {
            return CycleFailure{ReadState::CountMismatch, code, Mismatch::Fewer, n};
        }
        return CycleFailure{ReadState::Lost, code, Mismatch::None, 0};
    }
    if (!serial) {
        angles_ = angles;
        speeds_ = speeds;
        return std::nullopt;
    }
    std::vector<std::uint8_t> fields(angles);
    for (std::uint8_t s : speeds) {
        fields.push_back(inverted(s));
    }
    std::size_t sent = fields.size();
    while (sent > 0 && fields[sent - 1] == 0) {
        --sent;
    }
    if (sent > 2 * n) {
        return CycleFailure{ReadState::CountMismatch, SERVO_ERR_READ, Mismatch::More,
                            static_cast<unsigned>((sent + 1) / 2)};
    }
    angles_.assign(fields.begin(), fields.begin() + n);
    speeds_.clear();
    for (unsigned i = 0; i < n; ++i) {
        speeds_.push_back(inverted(fields[n + i]));
    }
    return std::nullopt;
}

CycleReport ReadCycle::step() {
    const auto kind = static_cast<std::size_t>(step_);
    const auto began = std::chrono::steady_clock::now();
    CycleReport report;
    switch (step_) {
    case Step::Targets:
        report.failure = readTargets();
        report.more = !report.failure;
        step_ = Step::Motion;
        break;
    case Step::Motion: {
        const std::uint8_t code = count(device_.isNotInMotion(&flag_));
        if (code != SERVO_OK) {
            report.failure = CycleFailure{ReadState::Lost, code, Mismatch::None, 0};
            break;
        }
        report.publish = publishEarly_;
        step_ = Step::Limits;
        report.more = !limits_.empty();
        break;
    }
    case Step::Limits: {
        const unsigned nr = limits_[next_];
        std::uint8_t min = 0, max = 254;
        const std::uint8_t code =
            count(device_.getConfigServo(static_cast<std::uint8_t>(nr), &min, &max));
        if (code != SERVO_OK) {
            // The controller has just answered for the targets: silence about the highest
            // servo, before any value was shown, points at the count.
            if (code == SERVO_ERR_READ && next_ == 0 && !publishEarly_) {
                report.failure = CycleFailure{ReadState::CountMismatch, code, Mismatch::Fewer, nr};
            } else {
                report.failure = CycleFailure{ReadState::Lost, code, Mismatch::None, 0};
            }
            break;
        }
        mins_[nr] = min;
        maxs_[nr] = max;
        known_[nr] = true;
        if (published_) {
            report.limitsRead = nr;
        } else {
            report.publish = true;
        }
        report.more = ++next_ < limits_.size();
        break;
    }
    }
    const auto took = std::chrono::steady_clock::now() - began;
    cost_[kind] = std::max(took, cost_[kind] - cost_[kind] / 8);
    return report;
}

void ReadCycle::overtakenBy(const std::vector<std::uint8_t>& angles,
                            const std::vector<std::uint8_t>& speeds) {
    if (active_ && step_ != Step::Targets && angles_.size() == angles.size()) {
        angles_ = angles;
        speeds_ = speeds;
    }
}

} // namespace kinovex::panel
