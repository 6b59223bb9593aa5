// The JSON API and the page: one route table from which the request checks, the handlers and the
// 404 and 405 answers come.
#ifndef KINOVEX_PANEL_API_H
#define KINOVEX_PANEL_API_H

#include "device_worker.h"
#include "http_server.h"
#include "motion_api.h"
#include "request_guard.h"

#include <chrono>
#include <cstddef>
#include <vector>

namespace kinovex::panel {

constexpr std::size_t kMaxBodyBytes = 4 * 1024; // every route but PUT /api/motion/file
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxConnections = 64;
// A request has this long from its first byte to its answer, however it trickles in and however
// long the controller takes.
constexpr std::chrono::seconds kRequestTime{5};

HttpLimits panelLimits();

// One row of the route table, as data: what docs/openapi.json must describe. A pattern's "{n}"
// is a servo number, "{file}" one of the page's files; GET answers HEAD too.
struct RouteInfo {
    const char* method;
    const char* pattern;
    bool changesState; // needs a JSON body and, when it has an Origin, the panel's own
    std::size_t bodyBytes;
};
std::vector<RouteInfo> panelRoutes();

// `worker`, `guard` and `motion` must outlive the application.
HttpApp panelApp(DeviceWorker& worker, const RequestGuard& guard, unsigned servos,
                 const MotionApi& motion);

} // namespace kinovex::panel

#endif
