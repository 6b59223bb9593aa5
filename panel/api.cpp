/*
 * Decides from a request's head whether it is admitted, then runs the handler that answers it.
 * panelApp gives the server two callbacks, admit and refuse. admit calls route, which checks host,
 * key, path and method, then content type and origin for a change, then the servo number, and
 * yields a refusal or a row of kRoutes. The row's handler is bound to the servo number and file
 * name from the path and called later with the full request. Handlers throw BadBody for a body
 * they cannot use and pass device work to the worker or MotionApi. Answers leave through secure,
 * which gives them common headers.
 */
#include "api.h"

#include "advice.h"
#include "api_json.h"
#include "motion_api.h"
#include "snapshot_json.h"
#include "web_assets.h"

#include <KinovexLib.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string_view>

namespace kinovex::panel {

namespace {

using json = nlohmann::json;

// What the handlers share. The callbacks capture it by value, so they do not depend on panelApp's
// local variable, but every copy refers to the same worker, guard and motion.
struct Api {
    DeviceWorker& worker;
    const RequestGuard& guard;
    unsigned servos;
    const MotionApi& motion;
};

// --- answers ---------------------------------------------------------------------------------

// The worker's calls end this long before the request's deadline, so that the answer still
// goes out within it.
constexpr std::chrono::milliseconds kAnswerMargin{300};

// With the 5 seconds of kRequestTime, the worker's part ends 4.7 seconds after the request's first
// byte.
Deadline deviceDeadline(const HttpRequest& request) {
    return request.deadline - kAnswerMargin;
}

HttpResponse done(const Api& api, std::uint8_t code) {
    if (code == SERVO_OK) {
        return ok();
    }
    // Taken after the call has failed, so the message names the transport and port that the worker
    // reports at that point.
    const Snapshot snap = api.worker.snapshot();
    return problemAnswer(deviceProblem(code, snap.transport, snap.comport));
}

// --- request bodies -----------------------------------------------------------------------------

unsigned number(const json& value, const std::string& what, unsigned max) {
    // A negative number, a fraction and even 5.0 are not unsigned to the parser and are refused.
    // The comparison is made in 64 bits before the value is narrowed: 4294967296 would turn into 0
    // as a 32-bit unsigned and pass.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
        throw BadBody{what + " must be a whole number from 0 to " + std::to_string(max)};
    }
    return value.get<unsigned>();
}

std::uint8_t byteField(const json& object, const char* name) {
    // Looked for first, because operator[] on a const json has no defined result for a key that is
    // not there.
    if (!object.contains(name)) {
        throw BadBody{std::string("missing field \"") + name + "\""};
    }
    // The limit of 254 keeps the cast lossless; 255 would fit a byte too, but is refused.
    return static_cast<std::uint8_t>(number(object[name], std::string("\"") + name + "\"", 254));
}

std::vector<std::uint8_t> byteArray(const json& object, const char* name, unsigned servos) {
    // The order matters: presence before operator[], type before size. Without is_array a bare 90
    // would get through, since size() of a plain JSON number is 1.
    if (!object.contains(name) || !object[name].is_array() || object[name].empty() ||
        object[name].size() > servos) {
        throw BadBody{std::string("\"") + name + "\" must be an array of 1 to " +
                      std::to_string(servos) + " values"};
    }
    std::vector<std::uint8_t> values;
    for (const json& item : object[name]) {
        values.push_back(
            static_cast<std::uint8_t>(number(item, std::string("each of \"") + name + "\"", 254)));
    }
    return values;
}

// --- handlers -----------------------------------------------------------------------------------

using Handler = HttpResponse (*)(const Api& api, const HttpRequest& request, unsigned servo,
                                 std::string_view file);

HttpResponse serveFile(const Api&, const HttpRequest&, unsigned, std::string_view file) {
    for (std::size_t i = 0; i < kWebAssetCount; ++i) {
        const WebAsset& asset = kWebAssets[i];
        // Asset paths start with a slash and `file` does not, so the first character is skipped:
        // "index.html" finds "/index.html".
        if (file == asset.path + 1) {
            HttpResponse response;
            response.contentType = asset.type;
            // The explicit size keeps NUL bytes inside an asset, such as an image, from cutting
            // the body short.
            response.body.assign(asset.body, asset.size);
            return response;
        }
    }
    return statusRefusal(404, "no such file");
}

HttpResponse serveIndex(const Api& api, const HttpRequest& request, unsigned servo,
                        std::string_view) {
    return serveFile(api, request, servo, "index.html");
}

HttpResponse getServos(const Api& api, const HttpRequest& request, unsigned, std::string_view) {
    int status = 200;
    // Built in a statement of its own, so that a status set by servosBody is there before answer
    // reads it.
    const json body = servosBody(api.worker.look(deviceDeadline(request)), api.servos, status);
    return answer(status, body);
}

HttpResponse getMotion(const Api& api, const HttpRequest& request, unsigned, std::string_view) {
    int status = 200;
    // One snapshot serves both motionBody and addPlaying, so the two parts of the answer describe
    // the same moment.
    const Snapshot snapshot = api.worker.look(deviceDeadline(request));
    json body = motionBody(snapshot, api.servos, status);
    MotionApi::addPlaying(body, snapshot);
    api.motion.addDocumentState(body);
    return answer(status, body);
}

HttpResponse getMotionFile(const Api& api, const HttpRequest&, unsigned, std::string_view) {
    return api.motion.getFile();
}

HttpResponse putMotionFile(const Api& api, const HttpRequest& request, unsigned, std::string_view) {
    return api.motion.putFile(request);
}

HttpResponse postMove(const Api& api, const HttpRequest& request, unsigned, std::string_view) {
    return api.motion.moveServos(request, deviceDeadline(request));
}

HttpResponse postPose(const Api& api, const HttpRequest& request, unsigned, std::string_view) {
    return api.motion.goToPose(request, deviceDeadline(request));
}

HttpResponse postPlay(const Api& api, const HttpRequest& request, unsigned, std::string_view) {
    return api.motion.play(request, deviceDeadline(request));
}

HttpResponse postStop(const Api& api, const HttpRequest& request, unsigned, std::string_view) {
    return api.motion.stop(request, deviceDeadline(request));
}

HttpResponse postPlan(const Api& api, const HttpRequest& request, unsigned, std::string_view) {
    return api.motion.plan(request);
}

HttpResponse postApply(const Api& api, const HttpRequest& request, unsigned, std::string_view) {
    return api.motion.apply(request, deviceDeadline(request));
}

HttpResponse postUndo(const Api& api, const HttpRequest& request, unsigned, std::string_view) {
    return api.motion.undo(request);
}

HttpResponse postRedo(const Api& api, const HttpRequest& request, unsigned, std::string_view) {
    return api.motion.redo(request);
}

HttpResponse getServo(const Api& api, const HttpRequest& request, unsigned nr, std::string_view) {
    const ServoReading reading = api.worker.readServo(nr, deviceDeadline(request));
    // reading.servo is used only after SERVO_OK. done never sees SERVO_OK from here, so it cannot
    // answer a bare {"ok": true} in place of the reading.
    if (reading.code != SERVO_OK) {
        return done(api, reading.code);
    }
    return answer(200, servoJson(nr, reading.servo));
}

HttpResponse putServo(const Api& api, const HttpRequest& request, unsigned nr, std::string_view) {
    const json body = parseBody(request.body, {"angle", "speed"}, false);
    const std::uint8_t angle = byteField(body, "angle");
    const std::uint8_t speed = byteField(body, "speed");
    return done(api, api.worker.setServo(nr, angle, speed, deviceDeadline(request)));
}

HttpResponse putLimits(const Api& api, const HttpRequest& request, unsigned nr, std::string_view) {
    const json body = parseBody(request.body, {"min", "max"}, false);
    const std::uint8_t min = byteField(body, "min");
    const std::uint8_t max = byteField(body, "max");
    // Equal limits pass: 90 and 90 is accepted, 91 and 90 is not.
    if (min > max) {
        throw BadBody{"\"min\" must not be above \"max\""};
    }
    return done(api, api.worker.setLimits(nr, min, max, deviceDeadline(request)));
}

HttpResponse putServos(const Api& api, const HttpRequest& request, unsigned, std::string_view) {
    const json body = parseBody(request.body, {"angles", "speeds"}, false);
    const auto angles = byteArray(body, "angles", api.servos);
    const auto speeds = byteArray(body, "speeds", api.servos);
    // Angles and speeds belong together by index, so three angles with two speeds are refused
    // before the worker is called. Fewer entries than there are servos are accepted.
    if (angles.size() != speeds.size()) {
        throw BadBody{"\"angles\" and \"speeds\" must be as long as each other"};
    }
    return done(api, api.worker.setServos(angles, speeds, deviceDeadline(request)));
}

HttpResponse putTransport(const Api& api, const HttpRequest& request, unsigned, std::string_view) {
    const json body = parseBody(request.body, {"transport", "port"}, false);
    // A missing field becomes null, which equals none of the names below and so ends in the same
    // refusal as an unknown one. "usb" with a port and "uart" without one end there too.
    const json transport = body.value("transport", json());
    Transport to = Transport::Usb;
    unsigned port = 0;
    if (transport == "usb" && !body.contains("port")) {
        to = Transport::Usb;
    } else if ((transport == "uart" || transport == "serial") && body.contains("port")) {
        to = Transport::Uart;
        port = number(body["port"], "\"port\"", kMaxPort);
    } else {
        throw BadBody{"\"transport\" must be \"usb\", or \"uart\" (or \"serial\") with a "
                      "\"port\" 0 to " +
                      std::to_string(kMaxPort)};
    }
    return done(api, api.worker.switchTransport(to, port, deviceDeadline(request)));
}

// --- the routes ---------------------------------------------------------------------------------

// A pattern's "{n}" is a servo number, "{file}" one of the page's files.
struct Route {
    const char* method; // GET answers HEAD too
    const char* pattern;
    bool changesState; // needs a JSON body and, when it has an Origin, the panel's own
    Handler handler;
    // A row that leaves this out takes 4096 bytes. admit hands the value to the server, so a route
    // with larger bodies needs its own number here.
    std::size_t bodyBytes = kMaxBodyBytes;
};

// Searched from the top, and the first row that fits both path and method wins. Rows may share a
// pattern; the methods of those that fit only the path make up the Allow header. A new row that
// alters anything needs changesState true, or its content type and origin go unchecked.
constexpr Route kRoutes[] = {
    {"GET", "/", false, serveIndex},
    {"GET", "/{file}", false, serveFile},
    {"GET", "/api/servos", false, getServos},
    {"PUT", "/api/servos", true, putServos},
    {"GET", "/api/servos/{n}", false, getServo},
    {"PUT", "/api/servos/{n}", true, putServo},
    {"PUT", "/api/servos/{n}/limits", true, putLimits},
    {"GET", "/api/motion", false, getMotion},
    {"GET", "/api/motion/file", false, getMotionFile},
    {"PUT", "/api/motion/file", true, putMotionFile, kMaxMotionFileBytes},
    {"POST", "/api/motion/move", true, postMove},
    {"POST", "/api/motion/pose", true, postPose},
    {"POST", "/api/motion/play", true, postPlay},
    {"POST", "/api/motion/stop", true, postStop},
    {"POST", "/api/motion/plan", true, postPlan},
    {"POST", "/api/motion/apply", true, postApply},
    {"POST", "/api/motion/undo", true, postUndo},
    {"POST", "/api/motion/redo", true, postRedo},
    {"PUT", "/api/transport", true, putTransport},
};

// Copies, not views: the path they are cut from is a local of route and is gone when the handler
// runs.
struct Match {
    std::string servo; // the digits of "{n}"
    std::string file;
};

// Asked during matching, so an unknown name counts as no path at all: PUT /index.html gets 405
// when that asset exists, while PUT of a name that is no asset gets 404.
bool isAsset(std::string_view name) {
    for (std::size_t i = 0; i < kWebAssetCount; ++i) {
        if (name == kWebAssets[i].path + 1) {
            return true;
        }
    }
    return false;
}

// Compares one segment per turn and cuts it off both sides. `match` may be filled even when the
// result is false: "/api/servos/3/limits" against "/api/servos/{n}" stores "3" before the leftover
// "/limits" makes it fail.
bool matches(std::string_view pattern, std::string_view path, Match& match) {
    while (!pattern.empty() && !path.empty()) {
        const std::size_t p = pattern.find('/', 1);
        const std::size_t q = path.find('/', 1);
        // The segment without its slash. For "/api/servos" the next slash is at 4, so substr(1, 3)
        // gives "api" and "/servos" remains for the next turn; with no further slash, npos takes
        // the rest.
        const std::string_view want = pattern.substr(1, p == std::string_view::npos ? p : p - 1);
        const std::string_view got = path.substr(1, q == std::string_view::npos ? q : q - 1);
        if (pattern[0] != '/' || path[0] != '/') {
            return false;
        }
        if (want == "{n}") {
            if (got.empty() || got.find_first_not_of("0123456789") != std::string_view::npos) {
                return false;
            }
            match.servo = std::string(got);
        } else if (want == "{file}") {
            if (!isAsset(got)) {
                return false;
            }
            match.file = std::string(got);
        } else if (want != got) {
            return false;
        }
        pattern = p == std::string_view::npos ? std::string_view() : pattern.substr(p);
        path = q == std::string_view::npos ? std::string_view() : path.substr(q);
    }
    // Both must be used up together; otherwise a longer path would match a pattern that is merely
    // its beginning.
    return pattern.empty() && path.empty();
}

bool allows(const Route& route, const std::string& method) {
    return method == route.method || (method == "HEAD" && std::strcmp(route.method, "GET") == 0);
}

std::string pathOf(const HttpRequest& request) {
    // Without a '?' find gives npos and the whole target is the path. Percent escapes are not
    // decoded here, so an escaped slash does not separate segments.
    return request.target.substr(0, request.target.find('?'));
}

// The route for the request, or the refusal that it gets before its body is read.
struct Routing {
    const Route* route = nullptr;
    Match match;
    // Stays 0 for patterns without "{n}", whose handlers ignore it.
    unsigned servo = 0;
    bool keyFromAddress = false; // the answer hands the page its key's cookie
    // Can be set while `route` is not null, because content type, origin and servo number are
    // checked after the row is found. Callers must therefore look at the refusal first.
    std::optional<HttpResponse> refusal;
};

Routing route(const Api& api, const HttpRequest& request) {
    Routing routing;
    // Stores the refusal in `routing` and returns a copy. Where a header has to be added, the copy
    // is dropped and `routing` itself is completed and returned.
    const auto refuse = [&](int status, const std::string& message) {
        routing.refusal = statusRefusal(status, message);
        return routing;
    };
    // Exactly one Host is required: none and two are both refused before the guard is asked about
    // the value.
    if (request.count("Host") != 1 || !api.guard.hostAllowed(request.value("Host"))) {
        return refuse(403, "the Host header does not name this panel");
    }
    // carriesKey is not called when no key is required, so keyFromAddress then stays false and no
    // cookie is set.
    if (api.guard.keyRequired() && !api.guard.carriesKey(request, routing.keyFromAddress)) {
        // Before anything else is looked at: whoever lacks the key learns nothing of the panel.
        refuse(401, "this panel needs its key: open the address that kinovex-panel printed "
                    "when it started (the one with ?token=)");
        routing.refusal->headers.emplace_back("WWW-Authenticate", "Bearer realm=\"kinovex-panel\"");
        return routing;
    }
    const std::string path = pathOf(request);
    std::string allow;
    for (const Route& candidate : kRoutes) {
        // Fresh for each row, since a failed match can leave a servo number or file name behind.
        Match match;
        if (!matches(candidate.pattern, path, match)) {
            continue;
        }
        if (allows(candidate, request.method)) {
            routing.route = &candidate;
            routing.match = match;
            break;
        }
        // DELETE on /api/servos collects "GET, HEAD" from the first row and ", PUT" from the
        // second, giving "GET, HEAD, PUT".
        allow += std::string(allow.empty() ? "" : ", ") + candidate.method +
                 (std::strcmp(candidate.method, "GET") == 0 ? ", HEAD" : "");
    }
    if (routing.route == nullptr) {
        // An empty list means that no pattern fitted the path, hence 404; otherwise only the
        // method was wrong, hence 405.
        if (allow.empty()) {
            return refuse(404, "no such path: " + path);
        }
        refuse(405, request.method + " is not allowed on " + path);
        routing.refusal->headers.emplace_back("Allow", allow);
        return routing;
    }
    if (routing.route->changesState) {
        // An HTML form cannot send this content type, and a browser asks permission before a
        // script of another origin may send it. A request without an Origin, as command-line
        // clients make, passes the next check.
        if (!RequestGuard::isJson(request.value("Content-Type"))) {
            return refuse(403, "a change needs Content-Type: application/json");
        }
        if (request.count("Origin") > 0 && !api.guard.originAllowed(request.value("Origin"))) {
            return refuse(403, "changes are accepted only from the panel's own page");
        }
    }
    const std::string& digits = routing.match.servo;
    if (!digits.empty()) {
        const std::string range = "servo numbers run from 0 to " + std::to_string(api.servos - 1);
        // Gives each servo one spelling: "0" passes, "00" and "07" do not.
        if (digits.size() > 1 && digits[0] == '0') {
            return refuse(400, "\"" + digits +
                                   "\" is not a servo number: write it without "
                                   "leading zeros; " +
                                   range);
        }
        // The length is tested first, since std::stoul throws on a number too large for it.
        // matches has let through nothing but digits, and three of them reach 999 at most.
        if (digits.size() > 3 || std::stoul(digits) >= api.servos) {
            return refuse(400, range);
        }
        routing.servo = static_cast<unsigned>(std::stoul(digits));
    }
    return routing;
}

// Added to every answer: nothing is cached, nothing sniffed, nothing framed.
void secure(HttpResponse& response) {
    // Appends without looking for headers of the same name, so it must run once per answer. Under
    // this content policy the page can load its scripts and styles from the panel alone, and
    // inline ones do not run.
    response.headers.insert(
        response.headers.end(),
        {{"Cache-Control", "no-store"},
         {"X-Content-Type-Options", "nosniff"},
         {"X-Frame-Options", "DENY"},
         {"Referrer-Policy", "no-referrer"},
         {"Content-Security-Policy",
          "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}});
}

} // namespace

// The values are positional and must follow the order of HttpLimits' fields. The head limit comes
// to 16384 + 2 = 16386 bytes.
HttpLimits panelLimits() {
    using std::chrono::milliseconds;
    // The blank line that ends the head is not part of the headers the limit counts.
    // The largest body of any route; each route's admission gives its own.
    return HttpLimits{kMaxHeaderBytes + 2, kMaxMotionFileBytes, kMaxConnections,
                      kRequestTime,        milliseconds(2000),  milliseconds(1000)};
}

std::vector<RouteInfo> panelRoutes() {
    std::vector<RouteInfo> routes;
    for (const Route& route : kRoutes) {
        // The pointers refer to string literals, so the rows stay valid for as long as the program
        // runs.
        routes.push_back({route.method, route.pattern, route.changesState, route.bodyBytes});
    }
    return routes;
}

HttpApp panelApp(DeviceWorker& worker, const RequestGuard& guard, unsigned servos,
                 const MotionApi& motion) {
    const Api api{worker, guard, servos, motion};
    HttpApp app;
    // The route is found once, from the head; its handler and its body limit go with it.
    app.admit = [api](const HttpRequest& head) {
        Routing routing = route(api, head);
        HttpAdmission admission;
        if (routing.refusal) {
            secure(*routing.refusal);
            admission.refusal = std::move(routing.refusal);
            return admission;
        }
        admission.bodyBytes = routing.route->bodyBytes;
        // Captures copies of what it needs from `routing`, which ends with this call. `file` is a
        // string owned by the callback, and the handler sees a view of it that is good for the
        // length of its call.
        admission.handle = [api, handler = routing.route->handler, servo = routing.servo,
                            file = routing.match.file,
                            keyFromAddress = routing.keyFromAddress](const HttpRequest& request) {
            HttpResponse response;
            // Only BadBody becomes a 400 here; any other exception passes on to the caller.
            try {
                response = handler(api, request, servo, file);
            } catch (const BadBody& error) {
                response = statusRefusal(400, error.message);
            }
            // Comes after the try block, so a 400 carries the cookie as well.
            if (keyFromAddress) {
                response.headers.emplace_back("Set-Cookie", api.guard.keyCookie());
            }
            secure(response);
            return response;
        };
        return admission;
    };
    // Gives a refusal that has just a status and a sentence the same JSON shape and headers as
    // those from admit.
    app.refuse = [](int status, const std::string& message) {
        HttpResponse response = statusRefusal(status, message);
        secure(response);
        return response;
    };
    return app;
}

} // namespace kinovex::panel
