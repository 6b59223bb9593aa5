// The JSON API and the page, as routes of one HTTP server.
#ifndef KINOVEX_PANEL_API_H
#define KINOVEX_PANEL_API_H

#include "device_worker.h"
#include "request_guard.h"

#include <httplib.h>

namespace kinovex::panel {

constexpr std::size_t kMaxBodyBytes = 4 * 1024;
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxConnections = 64;

// Installs the routes, the request checks and the limits on `server`. `worker` and `guard` must
// outlive it.
void installApi(httplib::Server& server, DeviceWorker& worker, const RequestGuard& guard,
                unsigned servos);

} // namespace kinovex::panel

#endif
