#ifndef KINOVEX_SIM_FIRMWARE_H
#define KINOVEX_SIM_FIRMWARE_H

#include <cstdint>
#include <optional>
#include <vector>

namespace kinovex::sim {

// The controller's state, in wire terms: speeds are the raw bytes that travel on the line
// (0 is the fastest), not the caller's scale. Shared by the serial and the USB front end.
// Operations on a servo number the controller does not have return false / nothing.
class Firmware {
  public:
    struct Reading {
        std::uint8_t first;  // angle, or minimum
        std::uint8_t second; // raw speed, or maximum
    };

    static constexpr std::uint8_t kDefaultAngle = 127;
    static constexpr std::uint8_t kDefaultRawSpeed = 127;

    // servoCount 0 is taken as 1. With motion off every servo is at its target at once.
    explicit Firmware(unsigned servoCount = 5, bool motion = false);

    unsigned servoCount() const { return static_cast<unsigned>(servos_.size()); }
    bool motion() const { return motion_; }

    // Stores the target clamped to the servo's limits, and the raw speed.
    bool setServo(unsigned nr, std::uint8_t angle, std::uint8_t rawSpeed);
    // The stored target and raw speed.
    std::optional<Reading> getServo(unsigned nr) const;
    // Refuses a minimum above the maximum; clamps the target into the new limits.
    bool setConfig(unsigned nr, std::uint8_t min, std::uint8_t max);
    std::optional<Reading> getConfig(unsigned nr) const;
    // Sets servos 0..n-1; refuses n above the servo count and changes nothing then.
    bool setAll(const std::uint8_t* angles, const std::uint8_t* rawSpeeds, unsigned n);
    // Targets and raw speeds of all servos.
    void getAll(std::vector<std::uint8_t>& angles, std::vector<std::uint8_t>& rawSpeeds) const;
    // True when no servo moves.
    bool atRest() const;

    // Moves every position toward its target for ms milliseconds of simulated time, at
    // 2 * (255 - raw speed) degrees a second. Deterministic; does nothing with motion off.
    void advance(unsigned ms);
    // Current position of a servo (its target when motion is off).
    std::optional<double> position(unsigned nr) const;

  private:
    struct Servo {
        std::uint8_t target = kDefaultAngle;
        std::uint8_t rawSpeed = kDefaultRawSpeed;
        std::uint8_t min = 0;
        std::uint8_t max = 254;
        double position = kDefaultAngle;
    };
    void retarget(Servo& servo, std::uint8_t angle);

    std::vector<Servo> servos_;
    bool motion_;
};

} // namespace kinovex::sim

#endif
