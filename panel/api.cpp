#include "api.h"

#include "connection_pool.h"
#include "request_stream.h"
#include "snapshot_json.h"
#include "web_assets.h"

#include <KinovexLib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>

namespace kinovex::panel {

namespace {

using json = nlohmann::json;

struct ApiError {
    int status;
    std::string name;
    int code;
    std::string message;
};

void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void replyError(httplib::Response& res, const ApiError& error, json extra = json::object()) {
    json body = {{"error", error.name}, {"code", error.code}, {"message", error.message}};
    body.update(extra);
    reply(res, error.status, body);
}

ApiError requestError(int status, std::string message) {
    static const std::map<int, const char*> names = {
        {400, "bad_request"},        {403, "forbidden"},       {404, "not_found"},
        {405, "method_not_allowed"}, {408, "request_timeout"}, {413, "payload_too_large"},
        {431, "headers_too_large"},  {503, "unavailable"},
    };
    const auto found = names.find(status);
    return ApiError{status, found != names.end() ? found->second : "error", status,
                    std::move(message)};
}

ApiError deviceError(std::uint8_t code, const Snapshot& snap) {
    const DeviceProblem problem = deviceProblem(code, snap.transport, snap.comport);
    return ApiError{problem.status, problem.name, problem.code, problem.message};
}

// How long a handler waits for the device worker; within the request's own deadline.
Deadline deviceDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(3);
}

// --- request bodies ---------------------------------------------------------------------------

struct BodyError {
    std::string message;
};

json parseObject(const std::string& body, std::initializer_list<const char*> allowed) {
    json value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        throw BodyError{"the body must be a JSON object"};
    }
    for (const auto& item : value.items()) {
        if (std::find_if(allowed.begin(), allowed.end(),
                         [&](const char* name) { return item.key() == name; }) == allowed.end()) {
            throw BodyError{"unknown field \"" + item.key() + "\""};
        }
    }
    return value;
}

unsigned number(const json& value, const std::string& what, unsigned max) {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
        throw BodyError{what + " must be a whole number from 0 to " + std::to_string(max)};
    }
    return value.get<unsigned>();
}

std::uint8_t byteField(const json& object, const char* name) {
    if (!object.contains(name)) {
        throw BodyError{std::string("missing field \"") + name + "\""};
    }
    return static_cast<std::uint8_t>(number(object[name], std::string("\"") + name + "\"", 254));
}

std::vector<std::uint8_t> byteArray(const json& object, const char* name, unsigned servos) {
    if (!object.contains(name) || !object[name].is_array() || object[name].empty() ||
        object[name].size() > servos) {
        throw BodyError{std::string("\"") + name + "\" must be an array of 1 to " +
                        std::to_string(servos) + " values"};
    }
    std::vector<std::uint8_t> values;
    for (const json& item : object[name]) {
        values.push_back(
            static_cast<std::uint8_t>(number(item, std::string("each of \"") + name + "\"", 254)));
    }
    return values;
}

// --- routes -------------------------------------------------------------------------------------

struct Route {
    std::regex path;
    bool get;
    bool put;
    bool servo; // the first group is a servo number
};

const std::vector<Route>& routes() {
    static const std::vector<Route> table = {
        {std::regex("/|/index\\.html|/panel\\.css|/panel\\.js|/favicon\\.svg"), true, false, false},
        {std::regex("/api/servos"), true, true, false},
        {std::regex("/api/servos/([0-9]+)"), true, true, true},
        {std::regex("/api/servos/([0-9]+)/limits"), false, true, true},
        {std::regex("/api/motion"), true, false, false},
        {std::regex("/api/transport"), false, true, false},
    };
    return table;
}

std::string headersTooLarge() {
    return "the request headers exceed " + std::to_string(kMaxHeaderBytes / 1024) + " KiB";
}

std::size_t headerBytes(const httplib::Request& req) {
    std::size_t total = req.method.size() + req.target.size() + req.version.size() + 4;
    for (const auto& header : req.headers) {
        total += header.first.size() + header.second.size() + 4;
    }
    return total;
}

// Refuses what must not reach a handler; `allow` receives the methods of a path that exists.
std::optional<ApiError> refusal(const httplib::Request& req, const RequestGuard& guard,
                                unsigned servos, std::string& allow) {
    if (ConnectionPool::overLimit()) {
        return requestError(503, "too many open connections: at most " +
                                     std::to_string(kMaxConnections));
    }
    if (headerBytes(req) > kMaxHeaderBytes) {
        return requestError(431, headersTooLarge());
    }
    if (req.get_header_value_count("Host") != 1 ||
        !guard.hostAllowed(req.get_header_value("Host"))) {
        return requestError(403, "the Host header does not name this panel");
    }
    std::smatch match;
    const Route* route = nullptr;
    for (const Route& candidate : routes()) {
        if (std::regex_match(req.path, match, candidate.path)) {
            route = &candidate;
            break;
        }
    }
    if (route == nullptr) {
        return requestError(404, "no such path: " + req.path);
    }
    const bool get = req.method == "GET" || req.method == "HEAD";
    const bool put = req.method == "PUT";
    if (!((get && route->get) || (put && route->put))) {
        allow = route->get ? (route->put ? "GET, HEAD, PUT" : "GET, HEAD") : "PUT";
        return requestError(405, req.method + " is not allowed on " + req.path);
    }
    if (put) {
        if (!RequestGuard::isJson(req.get_header_value("Content-Type"))) {
            return requestError(403, "a change needs Content-Type: application/json");
        }
        if (req.has_header("Origin") && !guard.originAllowed(req.get_header_value("Origin"))) {
            return requestError(403, "changes are accepted only from the panel's own page");
        }
    }
    if (route->servo) {
        const std::string digits = match[1];
        if (digits.size() > 3 || std::stoul(digits) >= servos) {
            return requestError(400, "servo numbers run from 0 to " + std::to_string(servos - 1));
        }
    }
    return std::nullopt;
}

unsigned servoOf(const httplib::Request& req) {
    return static_cast<unsigned>(std::stoul(req.matches[1].str()));
}

} // namespace

void installApi(httplib::Server& server, DeviceWorker& worker, const RequestGuard& guard,
                unsigned servos) {
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_read_timeout(3);
    server.set_write_timeout(3);
    server.set_keep_alive_timeout(2);
    server.set_keep_alive_max_count(100);
    server.new_task_queue = [] { return new ConnectionPool(kMaxConnections, 2); };
    server.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    });

    server.set_pre_routing_handler(
        [&guard, servos](const httplib::Request& req, httplib::Response& res) {
            std::string allow;
            if (auto error = refusal(req, guard, servos, allow)) {
                if (!allow.empty()) {
                    res.set_header("Allow", allow);
                }
                // A body it did not read may follow: close rather than parse it as a request.
                res.set_header("Connection", "close");
                replyError(res, *error);
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    // Errors that the server itself finds (a body over the limit, a malformed request) in JSON.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // The stream cut the request short; the server only saw headers it could not read.
        const RequestStream::Failure cut = RequestStream::currentFailure();
        if (cut != RequestStream::Failure::None) {
            const bool large = cut == RequestStream::Failure::HeadTooLarge;
            res.set_header("Connection", "close");
            replyError(res,
                       requestError(large ? 431 : 408,
                                    large ? headersTooLarge() : "the request came in too slowly"));
        } else if (res.body.empty()) {
            replyError(res, requestError(res.status, res.status == 413
                                                         ? "the body exceeds 4 KiB"
                                                         : "the request could not be served"));
        }
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            try {
                std::rethrow_exception(ep);
            } catch (const BodyError& error) {
                replyError(res, requestError(400, error.message));
            } catch (...) {
                replyError(res, ApiError{500, "internal", 500, "internal error"});
            }
        });

    for (std::size_t i = 0; i < kWebAssetCount; ++i) {
        const WebAsset& asset = kWebAssets[i];
        const auto serve = [&asset](const httplib::Request&, httplib::Response& res) {
            res.set_content(asset.body, asset.size, asset.type);
        };
        server.Get(asset.path, serve);
        if (std::string(asset.path) == "/index.html") {
            server.Get("/", serve);
        }
    }

    server.Get("/api/servos", [&worker, servos](const httplib::Request&, httplib::Response& res) {
        int status = 200;
        const json body = servosBody(worker.look(deviceDeadline()), servos, status);
        reply(res, status, body);
    });

    server.Get("/api/motion", [&worker, servos](const httplib::Request&, httplib::Response& res) {
        int status = 200;
        const json body = motionBody(worker.look(deviceDeadline()), servos, status);
        reply(res, status, body);
    });

    const auto answer = [&worker](httplib::Response& res, std::uint8_t code) {
        if (code == SERVO_OK) {
            reply(res, 200, {{"ok", true}});
        } else {
            replyError(res, deviceError(code, worker.snapshot()));
        }
    };

    server.Get(R"(/api/servos/([0-9]+))",
               [&worker, answer](const httplib::Request& req, httplib::Response& res) {
                   const unsigned nr = servoOf(req);
                   const ServoReading reading = worker.readServo(nr, deviceDeadline());
                   if (reading.code != SERVO_OK) {
                       answer(res, reading.code);
                       return;
                   }
                   reply(res, 200, servoJson(nr, reading.servo));
               });

    server.Put(R"(/api/servos/([0-9]+))",
               [&worker, answer](const httplib::Request& req, httplib::Response& res) {
                   const json body = parseObject(req.body, {"angle", "speed"});
                   const std::uint8_t angle = byteField(body, "angle");
                   const std::uint8_t speed = byteField(body, "speed");
                   answer(res, worker.setServo(servoOf(req), angle, speed, deviceDeadline()));
               });

    server.Put(R"(/api/servos/([0-9]+)/limits)",
               [&worker, answer](const httplib::Request& req, httplib::Response& res) {
                   const json body = parseObject(req.body, {"min", "max"});
                   const std::uint8_t min = byteField(body, "min");
                   const std::uint8_t max = byteField(body, "max");
                   if (min > max) {
                       throw BodyError{"\"min\" must not be above \"max\""};
                   }
                   answer(res, worker.setLimits(servoOf(req), min, max, deviceDeadline()));
               });

    server.Put("/api/servos",
               [&worker, answer, servos](const httplib::Request& req, httplib::Response& res) {
                   const json body = parseObject(req.body, {"angles", "speeds"});
                   const auto angles = byteArray(body, "angles", servos);
                   const auto speeds = byteArray(body, "speeds", servos);
                   if (angles.size() != speeds.size()) {
                       throw BodyError{"\"angles\" and \"speeds\" must be as long as each other"};
                   }
                   answer(res, worker.setServos(angles, speeds, deviceDeadline()));
               });

    server.Put(
        "/api/transport", [&worker, answer](const httplib::Request& req, httplib::Response& res) {
            const json body = parseObject(req.body, {"transport", "port"});
            const json transport = body.value("transport", json());
            std::uint8_t code = SERVO_OK;
            if (transport == "usb" && !body.contains("port")) {
                code = worker.switchTransport(Transport::Usb, 0, deviceDeadline());
            } else if (transport == "uart" && body.contains("port")) {
                code = worker.switchTransport(
                    Transport::Uart, number(body["port"], "\"port\"", kMaxPort), deviceDeadline());
            } else {
                throw BodyError{"\"transport\" must be \"usb\", or \"uart\" with a \"port\" 0 to " +
                                std::to_string(kMaxPort)};
            }
            answer(res, code);
        });
}

} // namespace kinovex::panel
