// The bodies of GET /api/servos and GET /api/motion, made from the worker's state.
#ifndef KINOVEX_PANEL_SNAPSHOT_JSON_H
#define KINOVEX_PANEL_SNAPSHOT_JSON_H

#include "advice.h"
#include "device_worker.h"

#include <nlohmann/json.hpp>

namespace kinovex::panel {

// {"error", "code", "message"} of a problem.
nlohmann::json problemJson(const DeviceProblem& problem);

// One servo: {"servo", "angle", "speed", "min", "max"}; limits not read yet are null.
nlohmann::json servoJson(unsigned nr, const ServoState& servo);

// The state with every servo's values while reads go well (status 200); otherwise the problem,
// with the transport, the servo count and the times, and no values (status 502 or 503).
nlohmann::json servosBody(const Snapshot& snapshot, unsigned servos, int& status);

// {"at_rest"} while reads go well, otherwise the problem.
nlohmann::json motionBody(const Snapshot& snapshot, unsigned servos, int& status);

} // namespace kinovex::panel

#endif
