// Plays a Playback to its end on a clock: waits for each frame, sends it, and stops between
// frames when the clock says a stop was requested.
#ifndef KINOVEX_MOTION_PLAYER_H
#define KINOVEX_MOTION_PLAYER_H

#include "clock.h"
#include "device.h"
#include "playback.h"

namespace kinovex::motion {

// Refused: a step cannot keep its servos' limits (Playback::refusal); nothing was sent.
enum class PlayOutcome { Done, Stopped, Failed, Refused };

PlayOutcome play(Playback& playback, Device& device, Clock& clock);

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
