// One read of the controller's state, carried out one library call at a time so that the worker
// can put other work between any two: every target and speed, the at-rest flag, then the limits
// of one servo in turn (of all of them when the state is not Ok), since limits change only when
// someone sets them. It calls the device and says what it found; the worker publishes it. Used on
// the worker's thread only, so it has no lock.
#ifndef KINOVEX_PANEL_READ_CYCLE_H
#define KINOVEX_PANEL_READ_CYCLE_H

#include "device_link.h"
#include "transport.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kinovex::panel {

enum class ReadState {
    Reading,       // nothing read yet on this transport
    Ok,            // the latest read succeeded
    Lost,          // the latest read failed: `code` says how
    CountMismatch, // the controller answers, but not as one with the configured servo count
};

// Why the configured count does not fit the controller.
enum class Mismatch {
    None,
    Fewer, // the controller answers other requests but not one for servo `mismatchServo`
    More,  // a serial reply carried values for at least `mismatchServo` servos
};

// How a cycle ended without its values.
struct CycleFailure {
    ReadState state = ReadState::Lost;
    std::uint8_t code = 0;
    Mismatch mismatch = Mismatch::None;
    unsigned servo = 0;
};

// What one call of the cycle found.
struct CycleReport {
    bool more = false;    // the cycle has another call to make
    bool publish = false; // the values read so far are ready to be shown
    // After they were shown: one servo's limits, just read.
    std::optional<unsigned> limitsRead;
    std::optional<CycleFailure> failure; // the cycle is over
};

class ReadCycle {
  public:
    // `calls` counts every library call; `stopping` says whether the panel is stopping, so that
    // a failed read does not cost a further call then.
    ReadCycle(DeviceLink& device, unsigned servos, std::atomic<std::uint64_t>& calls,
              std::function<bool()> stopping);

    // A new cycle on `transport`: the limits of every servo, highest first, or of the next one.
    void begin(Transport transport, bool allLimits);
    bool active() const { return active_; }
    // Over: ended, or its values no longer mean anything (the transport was switched).
    void end() { active_ = false; }
    // The next library call.
    CycleReport step();
    // How long the next call took lately, to see whether it fits before a motion's next frame.
    std::chrono::steady_clock::duration nextCallCost() const;

    // The values read, once a report said publish; the worker marks them shown.
    const std::vector<std::uint8_t>& angles() const { return angles_; }
    const std::vector<std::uint8_t>& speeds() const { return speeds_; }
    bool limitsKnown(unsigned nr) const { return known_[nr]; }
    std::uint8_t min(unsigned nr) const { return mins_[nr]; }
    std::uint8_t max(unsigned nr) const { return maxs_[nr]; }
    bool atRest() const { return flag_ != 0; }
    void markPublished() { published_ = true; }

    // A motion's frame was sent after this cycle read the targets: the frame's are the ones to
    // show, not those it read before.
    void overtakenBy(const std::vector<std::uint8_t>& angles,
                     const std::vector<std::uint8_t>& speeds);

  private:
    enum class Step { Targets, Motion, Limits };
    std::optional<CycleFailure> readTargets();
    std::uint8_t count(std::uint8_t code);

    DeviceLink& device_;
    const unsigned servos_;
    std::atomic<std::uint64_t>& calls_;
    const std::function<bool()> stopping_;

    bool active_ = false;
    Transport transport_ = Transport::Usb;
    bool publishEarly_ = false; // publish after the at-rest flag, not after the first limits
    bool published_ = false;
    Step step_ = Step::Targets;
    std::vector<std::uint8_t> angles_, speeds_, mins_, maxs_;
    std::vector<bool> known_;
    std::uint8_t flag_ = 1;
    std::vector<unsigned> limits_; // servos whose limits this cycle reads, in order
    std::size_t next_ = 0;
    unsigned limitCursor_ = 0; // the servo whose limits the next quick cycle reads
    // How long each kind of call took lately: the latest, or a slowly fading longer one, so that
    // one quick call does not hide slow ones.
    std::array<std::chrono::steady_clock::duration, 3> cost_{};
};

} // namespace kinovex::panel

#endif
