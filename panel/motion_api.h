// The motion part of the JSON API: the motion document (GET/PUT /api/motion/file) and its undo
// history, timed moves, poses and sequences played by the device worker, their planned frames
// for the page's timeline, the file applied to the controller, and the stop. api.cpp routes to
// these.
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
// The most frames a plan answers (over an hour at 50 frames a second): a longer one is cut there
// and says so.
constexpr std::size_t kMaxPlanFrames = 200000;

class MotionApi {
  public:
    // `worker` and `store` must outlive it; `servos` is the panel's servo count.
    MotionApi(DeviceWorker& worker, MotionStore& store, unsigned servos);

    // Each answers a whole request; `deadline` is when the worker's part must be done.
    HttpResponse getFile() const;
    HttpResponse putFile(const HttpRequest& request) const;
    HttpResponse moveServos(const HttpRequest& request, Deadline deadline) const;
    HttpResponse goToPose(const HttpRequest& request, Deadline deadline) const;
    HttpResponse play(const HttpRequest& request, Deadline deadline) const;
    HttpResponse stop(const HttpRequest& request, Deadline deadline) const;
    // The frames a sequence or a pose move would send, from the planner itself (nothing is sent).
    HttpResponse plan(const HttpRequest& request) const;
    // The file's limits written to the controller, then its home pose reached in "in_ms".
    HttpResponse apply(const HttpRequest& request, Deadline deadline) const;
    HttpResponse undo(const HttpRequest& request) const;
    HttpResponse redo(const HttpRequest& request) const;

    // GET /api/motion's "history" (changes that can be undone and redone) and "period_ms".
    void addDocumentState(nlohmann::json& body) const;

    // GET /api/motion's "playing" (null, or what plays and where) and "last" (how the last
    // motion ended, or null).
    static void addPlaying(nlohmann::json& body, const Snapshot& snapshot);

  private:
    HttpResponse start(std::vector<motion::PlanStep> steps, unsigned loops, motion::Nanos period,
                       std::string what, PlayInfo info, Deadline deadline) const;
    motion::Nanos period() const;
    HttpResponse historyStep(const HttpRequest& request, bool forward) const;

    DeviceWorker& worker_;
    MotionStore& store_;
    unsigned servos_;
};

} // namespace kinovex::panel

#endif
