/*
 * Plays a prepared playback to its end against a clock, and sums up how late its frames were.
 * play() begins and starts the playback, then waits for each due time and steps until it is done.
 * It may then wait for the servos to rest before the old speeds are restored, because restoring
 * them earlier would change a move still under way.
 */
#include "player.h"

#include <algorithm>

namespace kinovex::motion {

namespace {

enum class Rest { AtRest, Moving, Stopped, Failed, NotOffered };

// Asks the controller until it reports rest, the limit passes or a stop is asked for.
Rest waitForRest(Device& device, Clock& clock, const PlayOptions& options, std::uint8_t& failure) {
    const Nanos end = clock.now() + options.waitLimit;
    for (;;) {
        std::uint8_t atRest = 0;
        const std::uint8_t code = device.isNotInMotion(&atRest);
        if (code == kNotOffered) {
            return Rest::NotOffered;
        }
        if (code != 0) {
            failure = code;
            return Rest::Failed;
        }
        // The controller is asked before the time is checked, so even a limit of 0 gets one
        // question.
        if (atRest != 0) {
            return Rest::AtRest;
        }
        const Nanos now = clock.now();
        if (now >= end) {
            return Rest::Moving;
        }
        // Never sleeps past the end: with 90 ms left and a poll period of 100, it wakes after 90,
        // asks once more and then reports Moving.
        if (!clock.waitUntil(std::min(end, now + options.pollPeriod))) {
            return Rest::Stopped;
        }
    }
}

} // namespace

PlayOutcome play(Playback& playback, Device& device, Clock& clock, const PlayOptions& options) {
    if (clock.stopRequested()) {
        return PlayOutcome::Stopped;
    }
    if (!playback.begin(device)) {
        // An empty refusal means the device failed; otherwise the steps were turned down before
        // any frame.
        return playback.refusal().empty() ? PlayOutcome::Failed : PlayOutcome::Refused;
    }
    playback.start(clock.now());
    while (!playback.done()) {
        if (!clock.waitUntil(playback.nextDue())) {
            // A stop still restores the speeds, and a failure in doing so outweighs the stop.
            return playback.restoreSpeeds(device) ? PlayOutcome::Stopped : PlayOutcome::Failed;
        }
        if (!playback.step(device, clock.now())) {
            return PlayOutcome::Failed;
        }
    }
    PlayOutcome outcome = PlayOutcome::Done;
    if (options.wait || playback.endedWithJump()) {
        std::uint8_t code = 0;
        switch (waitForRest(device, clock, options, code)) {
        case Rest::AtRest:
            break;
        case Rest::Moving:
            // Without a wait asked for, a jump still moving is left at its own speed.
            if (!options.wait) {
                return outcome;
            }
            outcome = PlayOutcome::StillMoving;
            break;
        case Rest::Stopped:
            outcome = PlayOutcome::Stopped;
            break;
        case Rest::Failed:
            playback.fail(code, "isNotInMotion");
            return PlayOutcome::Failed;
        // Only a wait that was asked for turns this into a failure. After a jump alone the speeds
        // are left as they are, since nothing tells when the servos have arrived.
        case Rest::NotOffered:
            if (options.wait) {
                playback.fail(kNotOffered, "isNotInMotion");
                return PlayOutcome::Failed;
            }
            return outcome;
        }
    }
    return playback.restoreSpeeds(device) ? outcome : PlayOutcome::Failed;
}

std::string describeCode(std::uint8_t code) {
    return std::to_string(code) + " " + resultName(code) + " (" + resultMeaning(code) + ")";
}

// Sorts its own copy, so the caller's order is kept; an empty list gives the default summary.
LatenessSummary summarise(std::vector<Nanos> lateness) {
    LatenessSummary summary;
    if (lateness.empty()) {
        return summary;
    }
    std::sort(lateness.begin(), lateness.end());
    // Nearest rank.
    const auto rank = [&lateness](double fraction) {
        const std::size_t n = lateness.size();
        // Adding just under 1 before the cut rounds up: 150 values at 0.99 give 148.5, so rank
        // 149, while 200 give 198 exactly. The clamp keeps the rank within 1 to n.
        std::size_t index = static_cast<std::size_t>(fraction * static_cast<double>(n) + 0.999999);
        index = std::clamp<std::size_t>(index, 1, n);
        return lateness[index - 1];
    };
    summary.median = rank(0.5);
    summary.p99 = rank(0.99);
    summary.largest = lateness.back();
    return summary;
}

} // namespace kinovex::motion
