#include "player.h"

#include <algorithm>

namespace kinovex::motion {

PlayOutcome play(Playback& playback, Device& device, Clock& clock) {
    if (clock.stopRequested()) {
        return PlayOutcome::Stopped;
    }
    if (!playback.begin(device)) {
        return playback.refusal().empty() ? PlayOutcome::Failed : PlayOutcome::Refused;
    }
    playback.start(clock.now());
    while (!playback.done()) {
        if (!clock.waitUntil(playback.nextDue())) {
            return PlayOutcome::Stopped;
        }
        if (!playback.step(device, clock.now())) {
            return PlayOutcome::Failed;
        }
    }
    return PlayOutcome::Done;
}

std::string describeCode(std::uint8_t code) {
    return std::to_string(code) + " " + resultName(code) + " (" + resultMeaning(code) + ")";
}

LatenessSummary summarise(std::vector<Nanos> lateness) {
    LatenessSummary summary;
    if (lateness.empty()) {
        return summary;
    }
    std::sort(lateness.begin(), lateness.end());
    // Nearest rank.
    const auto rank = [&lateness](double fraction) {
        const std::size_t n = lateness.size();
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
