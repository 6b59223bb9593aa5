// The API's JSON in one place: request bodies read by the one strict reading of JSON
// (motion/json_text.h, which the motion file uses too), and the shape of every answer: a refusal
// or a fault is {"error", "code", "message"} and whatever else says more.
#ifndef KINOVEX_PANEL_API_JSON_H
#define KINOVEX_PANEL_API_JSON_H

#include "advice.h"
#include "http_server.h"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>

namespace kinovex::panel {

// A request body the handler refuses, answered 400 "bad_request" with this message.
struct BadBody {
    std::string message;
};

// The body as a JSON object with none but the allowed fields, else BadBody: text that is not
// JSON (a NUL byte included), not an object, a key twice, nesting too deep, an unknown field
// (the first in the text). An empty body is an empty object, unless `emptyIsObject` is false.
nlohmann::json parseBody(const std::string& text, std::initializer_list<const char*> allowed,
                         bool emptyIsObject = true);

// A JSON answer; bytes that are not UTF-8 (a path or a header quoted in a message) are replaced.
HttpResponse answer(int status, const nlohmann::json& body);
// 200 {"ok": true} and the extra fields.
HttpResponse ok(nlohmann::json extra = nlohmann::json::object());

nlohmann::json errorBody(const std::string& name, int code, const std::string& message);
// A refusal whose "code" is its status, unless `extra` says otherwise.
HttpResponse refusal(int status, const std::string& name, const std::string& message,
                     nlohmann::json extra = nlohmann::json::object());
// The same, named for its status: 400 "bad_request", 404 "not_found", ...
HttpResponse statusRefusal(int status, const std::string& message);
// A device problem: its status, name, result code and sentence.
HttpResponse problemAnswer(const DeviceProblem& problem);

} // namespace kinovex::panel

#endif
