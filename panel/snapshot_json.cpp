/*
 * Turns the worker's snapshot into JSON bodies and reports the HTTP status to go with them through
 * `status`. Both body functions list values only for ReadState::Ok; for the other states
 * readProblem() supplies the status and the error. The servo body carries the shared state fields
 * either way, the motion body does not.
 */
#include "snapshot_json.h"

#include "api_json.h"

namespace kinovex::panel {

namespace {

using json = nlohmann::json;

const char* stateName(ReadState state) {
    switch (state) {
    case ReadState::Reading:
        return "reading";
    case ReadState::Ok:
        return "ok";
    case ReadState::Lost:
        return "lost";
    case ReadState::CountMismatch:
        return "count_mismatch";
    }
    // Reached only by a value outside the enumerators.
    return "lost";
}

// What every answer about the state carries, values or not.
json stateFields(const Snapshot& snap, unsigned servos) {
    // The port is null over USB; both arms of its choice are wrapped in json because a number and
    // nullptr have no common type.
    return {{"transport", transportName(snap.transport)},
            {"port", snap.transport == Transport::Uart ? json(snap.comport) : json(nullptr)},
            {"servo_count", servos},
            {"state", stateName(snap.state)},
            {"updated_ms", snap.updatedMs},
            {"since_ms", snap.sinceMs}};
}

} // namespace

json problemJson(const DeviceProblem& problem) {
    return errorBody(problem.name, problem.code, problem.message);
}

json servoJson(unsigned nr, const ServoState& s) {
    return {{"servo", nr},
            {"angle", s.angle},
            {"speed", s.speed},
            {"min", s.limitsKnown ? json(s.min) : json(nullptr)},
            {"max", s.limitsKnown ? json(s.max) : json(nullptr)}};
}

json servosBody(const Snapshot& snap, unsigned servos, int& status) {
    if (snap.state != ReadState::Ok) {
        const DeviceProblem problem = readProblem(snap, servos);
        status = problem.status;
        json body = problemJson(problem);
        // The keys of the two objects differ, so the merge adds to the error and overwrites
        // nothing.
        body.update(stateFields(snap, servos));
        return body;
    }
    // Made an array explicitly: a default json is null and would stay null with no servos.
    json list = json::array();
    for (unsigned i = 0; i < snap.servos.size(); ++i) {
        list.push_back(servoJson(i, snap.servos[i]));
    }
    status = 200;
    json body = {{"servos", list}, {"at_rest", snap.atRest}};
    body.update(stateFields(snap, servos));
    return body;
}

json motionBody(const Snapshot& snap, unsigned servos, int& status) {
    if (snap.state != ReadState::Ok) {
        const DeviceProblem problem = readProblem(snap, servos);
        status = problem.status;
        return problemJson(problem);
    }
    status = 200;
    return {{"at_rest", snap.atRest}};
}

} // namespace kinovex::panel
