/*
 * Reads request bodies strictly and builds the JSON answers that the handlers return. parseBody
 * reports failure by throwing BadBody, while the builders all end in answer, which turns a status
 * and a JSON value into a response. refusal and problemAnswer share errorBody, so both carry the
 * same three basic fields.
 */
#include "api_json.h"

#include <json_text.h>

#include <algorithm>
#include <map>

namespace kinovex::panel {

using json = nlohmann::json;

json parseBody(const std::string& text, std::initializer_list<const char*> allowed,
               bool emptyIsObject) {
    if (text.empty() && emptyIsObject) {
        return json::object();
    }
    motion::Document document;
    std::string error;
    switch (motion::readJson(text, document, error)) {
    case motion::JsonFault::None:
        break;
    case motion::JsonFault::Nesting:
    case motion::JsonFault::DuplicateKey:
        throw BadBody{error};
    default: // the parser's own words say little to a client
        throw BadBody{"the body must be a JSON object"};
    }
    if (!document.is_object()) {
        throw BadBody{"the body must be a JSON object"};
    }
    // Checked before the conversion to json, which sorts its keys: for {"z":1,"a":2} it would list
    // "a" first, and the message would no longer name the first unknown field of the text.
    for (const auto& item : document.items()) {
        if (std::none_of(allowed.begin(), allowed.end(),
                         [&](const char* name) { return item.key() == name; })) {
            throw BadBody{"unknown field \"" + motion::printable(item.key()) + "\""};
        }
    }
    return json(document);
}

HttpResponse answer(int status, const json& body) {
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    // The default error handler throws on invalid UTF-8, so a 404 that quotes such a path would
    // itself fail.
    response.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return response;
}

HttpResponse ok(json extra) {
    json body = {{"ok", true}};
    // `extra` must be an object, and its fields replace those already there.
    body.update(extra);
    return answer(200, body);
}

json errorBody(const std::string& name, int code, const std::string& message) {
    return {{"error", name}, {"code", code}, {"message", message}};
}

HttpResponse refusal(int status, const std::string& name, const std::string& message, json extra) {
    json body = errorBody(name, status, message);
    body.update(extra);
    return answer(status, body);
}

HttpResponse statusRefusal(int status, const std::string& message) {
    static const std::map<int, const char*> names = {
        {400, "bad_request"},
        {401, "unauthorized"},
        {403, "forbidden"},
        {404, "not_found"},
        {405, "method_not_allowed"},
        {408, "request_timeout"},
        {413, "payload_too_large"},
        {431, "headers_too_large"},
        {500, "internal"},
        {501, "not_implemented"},
        {503, "unavailable"},
        {504, "answer_timeout"},
        {505, "http_version_not_supported"},
    };
    // A status outside the table is still sent as it is: 409 gets the name "unnamed" and the code
    // 409.
    const auto found = names.find(status);
    return refusal(status, found != names.end() ? found->second : "unnamed", message);
}

HttpResponse problemAnswer(const DeviceProblem& problem) {
    return answer(problem.status, errorBody(problem.name, problem.code, problem.message));
}

} // namespace kinovex::panel
