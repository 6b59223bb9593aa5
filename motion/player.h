// Plays a Playback to its end on a clock: waits for each frame, sends it, and stops between
// frames when the clock says a stop was requested.
#ifndef KINOVEX_MOTION_PLAYER_H
#define KINOVEX_MOTION_PLAYER_H

#include "clock.h"
#include "device.h"
#include "playback.h"

namespace kinovex::motion {

// Refused: a target outside its servo's limits, or a step that cannot keep them
// (Playback::refusal); nothing was sent.
// StillMoving: with wait, the controller did not report its servos at rest in time.
enum class PlayOutcome { Done, Stopped, Failed, Refused, StillMoving };

struct PlayOptions {
    // After the last frame, wait until the controller reports its servos at rest.
    bool wait = false;
    // How long to wait for rest; also bounds the wait before a restore after a jump.
    Nanos waitLimit = 10'000'000'000;
    // Between two questions of the controller.
    Nanos pollPeriod = 20'000'000;
};

// Plays to the end (or a stop), then restores the speeds read at the start (one more exchange,
// Playback::restoreSpeeds): after the wait for rest when one is asked for, and when the last
// move was a jump, since its servos travel at the speed of its frame; at once otherwise.
PlayOutcome play(Playback& playback, Device& device, Clock& clock, const PlayOptions& options = {});

// "3 SERVO_ERR_WRITE (the command was not delivered)".
std::string describeCode(std::uint8_t code);

// Lateness figures of a play, in nanoseconds.
struct LatenessSummary {
    Nanos median = 0;
    Nanos p99 = 0;
    Nanos largest = 0;
};
LatenessSummary summarise(std::vector<Nanos> lateness);

} // namespace kinovex::motion

#endif
