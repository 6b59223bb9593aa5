// The motion part of the JSON API: the motion document (GET/PUT /api/motion/file), timed moves,
// poses and sequences played by the device worker, and the stop. api.cpp routes to these.
#ifndef KINOVEX_PANEL_MOTION_API_H
#define KINOVEX_PANEL_MOTION_API_H

#include "device_worker.h"
#include "http_server.h"
#include "motion_store.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>

namespace kinovex::panel {

// A motion document may be far larger than any other request body.
constexpr std::size_t kMaxMotionFileBytes = 256 * 1024;

class MotionApi {
  public:
    // `worker` and `store` must outlive it; `servos` is the panel's servo count.
    MotionApi(DeviceWorker& worker, MotionStore& store, unsigned servos);

    // Each answers a whole request; `deadline` is when the worker's part must be done.
    HttpResponse getFile() const;
    HttpResponse putFile(const HttpRequest& request) const;
    HttpResponse move(const HttpRequest& request, Deadline deadline) const;
    HttpResponse pose(const HttpRequest& request, Deadline deadline) const;
    HttpResponse play(const HttpRequest& request, Deadline deadline) const;
    HttpResponse stop(const HttpRequest& request, Deadline deadline) const;

    // GET /api/motion's "playing" (null, or what plays and where) and "last" (how the last
    // motion ended, or null).
    static void addPlaying(nlohmann::json& body, const Snapshot& snapshot);

  private:
    HttpResponse start(std::vector<motion::PlanStep> steps, unsigned loops, motion::Nanos period,
                       std::string what, PlayInfo info, Deadline deadline) const;
    motion::Nanos period() const;

    DeviceWorker& worker_;
    MotionStore& store_;
    unsigned servos_;
};

} // namespace kinovex::panel

#endif
