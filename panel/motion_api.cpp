/*
 * Turns JSON request bodies into motions for the device worker, and the worker's results back into
 * JSON answers. move(), pose() and play() read the body strictly, build the steps and hand them to
 * start(), which wraps them in a Playback for the worker and translates the code it returns. The
 * body readers throw BadBody, which the handler's own catch turns into a 400. pose() and play()
 * work on a copy of the stored document, so a replacement meanwhile does not touch the motion
 * being built.
 */
#include "motion_api.h"

#include "advice.h"

#include <KinovexLib.h>
#include <json_text.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>

namespace kinovex::panel {

namespace {

using json = nlohmann::json;
using namespace kinovex::motion;

HttpResponse answer(int status, const json& body) {
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    // With the default error handler, dump() throws on a string that is not valid UTF-8; "replace"
    // puts U+FFFD there instead, so the answer still goes out. The indent of -1 keeps it on one
    // line.
    response.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return response;
}

HttpResponse ok(json extra = json::object()) {
    json body = {{"ok", true}};
    body.update(extra);
    return answer(200, body);
}

// The API's error body: {"error", "code", "message"} and whatever else says more.
HttpResponse refusal(int status, const char* name, const std::string& message,
                     json extra = json::object()) {
    json body = {{"error", name}, {"code", status}, {"message", message}};
    // Keys in `extra` win over those above: start() and stop() pass their own "code", which
    // replaces the HTTP status in the body, while the response's status line keeps it.
    body.update(extra);
    return answer(status, body);
}

// Carries the text of a 400 from the helpers below to the handler that called them. A helper that
// throws it must run inside one of the function try blocks.
struct BadBody {
    std::string message;
};

// An empty body counts as {}, so that a request whose fields are all optional needs none. Parsing
// runs without exceptions and yields a discarded value on bad syntax, which the one test below
// refuses along with arrays, numbers and the like.
json parseBody(const std::string& text, std::initializer_list<const char*> allowed) {
    // The JSON parser ends its input at a NUL byte: whatever follows one would go unread.
    json value = text.empty()                           ? json::object()
                 : text.find('\0') == std::string::npos ? json::parse(text, nullptr, false)
                                                        : json(json::value_t::discarded);
    if (value.is_discarded() || !value.is_object()) {
        throw BadBody{"the body must be a JSON object"};
    }
    // A misspelt field is refused instead of being ignored, which would quietly run the motion
    // with a default. An empty `allowed` refuses whatever field comes.
    for (const auto& item : value.items()) {
        if (std::none_of(allowed.begin(), allowed.end(),
                         [&](const char* name) { return item.key() == name; })) {
            throw BadBody{"unknown field \"" + printable(item.key()) + "\""};
        }
    }
    return value;
}

// A missing field gives `otherwise`, which is not checked against `max`. A field that is present
// must be a non-negative JSON integer: -1, 1.5, 2.0, "5" and null are refused.
unsigned whole(const json& body, const char* name, unsigned max, unsigned otherwise) {
    if (!body.contains(name)) {
        return otherwise;
    }
    const json& value = body[name];
    // Compared in 64 bits before narrowing: 4294967296 cut to 32 bits would be 0 and pass.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
        throw BadBody{std::string("\"") + name + "\" must be a whole number from 0 to " +
                      std::to_string(max)};
    }
    return value.get<unsigned>();
}

Easing easingField(const json& body) {
    if (!body.contains("easing")) {
        return Easing::Linear;
    }
    const json& value = body["easing"];
    const auto easing = value.is_string() ? easingFromName(value.get<std::string>()) : std::nullopt;
    if (!easing) {
        throw BadBody{std::string("\"easing\" must be one of ") + easingNames()};
    }
    return *easing;
}

// An empty name is refused, so a returned "" can only mean that an optional field was absent;
// play() relies on this.
std::string name(const json& body, const char* field, bool required) {
    if (!body.contains(field)) {
        if (required) {
            throw BadBody{std::string("missing field \"") + field + "\""};
        }
        return "";
    }
    if (!body[field].is_string() || body[field].get<std::string>().empty()) {
        throw BadBody{std::string("\"") + field + "\" must be a name"};
    }
    return body[field].get<std::string>();
}

// Every servo a motion names must be one the panel drives.
void checkServos(const std::vector<PlanStep>& steps, unsigned servos, const std::string& what) {
    // Servos count from 0: with 5 servos, 4 passes and 5 is refused. move() needs no such call, as
    // it checks its servo numbers while reading them.
    for (const PlanStep& step : steps) {
        for (const ServoAngle& entry : step.angles) {
            if (entry.servo >= servos) {
                throw BadBody{what + " names servo " + std::to_string(entry.servo) +
                              ", and the panel drives " + std::to_string(servos) +
                              " servos (see --servos)"};
            }
        }
    }
}

json nameOf(const PlayInfo& info) {
    return info.name.empty() ? json(nullptr) : json(info.name);
}

double ms(Nanos nanos) {
    // The integer division drops the digits beyond hundredths: 1234567 ns gives 123, then 1.23 ms.
    const Nanos hundredths = nanos / 10000; // to 0.01 ms, rounded down
    return static_cast<double>(hundredths) / 100.0;
}

} // namespace

MotionApi::MotionApi(DeviceWorker& worker, MotionStore& store, unsigned servos)
    : worker_(worker), store_(store), servos_(servos) {}

HttpResponse MotionApi::getFile() const {
    HttpResponse response;
    response.contentType = "application/json";
    response.body = store_.text();
    return response;
}

// The store tells the two failures apart: a document that fails the checks is the client's error
// (400, with the place in "where"), one that cannot be written is the panel's (500).
HttpResponse MotionApi::putFile(const HttpRequest& request) const {
    MotionRefusal refused;
    if (store_.replace(request.body, refused)) {
        return ok();
    }
    if (refused.saveFailed) {
        return refusal(500, "motion_file_not_saved",
                       "the motion file was not saved, and nothing changed: " + refused.message);
    }
    return refusal(400, "bad_motion_file", refused.message, {{"where", refused.where}});
}

// Over USB the frame period is fixed; over serial it depends on the servo count. The transport is
// read from the worker's current snapshot.
Nanos MotionApi::period() const {
    return worker_.snapshot().transport == Transport::Usb ? kUsbPeriod : serialPeriod(servos_);
}

// Common end of move(), pose() and play(). The steps must already be checked against servos_; here
// they pass to the worker together with the Playback that owns them.
HttpResponse MotionApi::start(std::vector<PlanStep> steps, unsigned loops, Nanos framePeriod,
                              std::string what, PlayInfo info, Deadline deadline) const {
    auto playback =
        std::make_unique<Playback>(std::move(steps), loops, framePeriod, servos_, std::move(what));
    const std::uint8_t code = worker_.play(std::move(playback), std::move(info), deadline);
    if (code == SERVO_OK) {
        return ok();
    }
    // Tested ahead of deviceProblem(), since being replaced by a newer request is a conflict (409)
    // and not a fault of the device.
    if (code == kReplaced) {
        return refusal(409, "replaced", "a newer motion, or a stop, came before this one began");
    }
    const Snapshot snap = worker_.snapshot();
    const DeviceProblem problem = deviceProblem(code, snap.transport, snap.comport);
    return refusal(problem.status, problem.name.c_str(), problem.message, {{"code", problem.code}});
}

HttpResponse MotionApi::move(const HttpRequest& request, Deadline deadline) const try {
    const json body = parseBody(request.body, {"angles", "in_ms", "easing", "speed", "rate"});
    // The order matters: operator[] on a const json must not be given a missing key, so contains()
    // comes first.
    if (!body.contains("angles") || !body["angles"].is_object() || body["angles"].empty()) {
        throw BadBody{"\"angles\" must be an object of servo numbers and angles, e.g. "
                      "{\"0\": 90}"};
    }
    PlanStep step;
    for (const auto& item : body["angles"].items()) {
        const std::string& key = item.key();
        // Only the plain decimal form is taken: "01" is refused, so that two different keys cannot
        // name the same servo. The limit of three digits keeps std::stoul below from overflowing.
        const bool digits = !key.empty() && key.size() <= 3 &&
                            key.find_first_not_of("0123456789") == std::string::npos &&
                            (key.size() == 1 || key[0] != '0');
        if (!digits || std::stoul(key) >= servos_) {
            throw BadBody{"\"angles\": \"" + printable(key) +
                          "\" is not a servo number; servo numbers run from 0 to " +
                          std::to_string(servos_ - 1)};
        }
        const json& angle = item.value();
        if (!angle.is_number_unsigned() || angle.get<std::uint64_t>() > 254) {
            throw BadBody{"\"angles\": the angle of servo " + key +
                          " must be a whole number from 0 to 254"};
        }
        step.angles.push_back({static_cast<unsigned>(std::stoul(key)),
                               static_cast<std::uint8_t>(angle.get<unsigned>())});
    }
    step.inMs = whole(body, "in_ms", kMaxDurationMs, 0);
    step.easing = easingField(body);
    step.speed = static_cast<std::uint8_t>(whole(body, "speed", 254, kDefaultSpeed));
    // The transport's own period applies unless the body gives a "rate", which may be a fraction
    // such as 12.5.
    Nanos framePeriod = period();
    if (body.contains("rate")) {
        const json& rate = body["rate"];
        if (!rate.is_number() || rate.get<double>() <= 0 || rate.get<double>() > kMaxRate) {
            throw BadBody{"\"rate\" must be a number of frames a second above 0, at most 1000"};
        }
        framePeriod = periodFromRate(rate.get<double>());
    }
    return start({step}, 1, framePeriod, "the move", PlayInfo{"move", ""}, deadline);
} catch (const BadBody& bad) {
    return refusal(400, "bad_request", bad.message);
}

HttpResponse MotionApi::pose(const HttpRequest& request, Deadline deadline) const try {
    const json body = parseBody(request.body, {"name", "in_ms", "easing"});
    const std::string wanted = name(body, "name", true);
    // `found` points into this copy, so the copy must live until the step is built.
    const MotionFile file = store_.current();
    const Pose* found = file.pose(wanted);
    if (found == nullptr) {
        throw BadBody{"no pose \"" + printable(wanted) + "\""};
    }
    PlanStep step;
    step.angles = found->angles;
    step.inMs = whole(body, "in_ms", kMaxDurationMs, 0);
    step.easing = easingField(body);
    // The body has no "speed" field for a pose; the document's speed is used.
    step.speed = file.speed;
    step.label = "pose \"" + printable(found->name) + "\"";
    checkServos({step}, servos_, step.label);
    return start({step}, 1, period(), "the move", PlayInfo{"pose", found->name}, deadline);
} catch (const BadBody& bad) {
    return refusal(400, "bad_request", bad.message);
}

// Without a "sequence" the document must hold exactly one, which is then played; with none or
// several the request is refused, since there is nothing to choose by.
HttpResponse MotionApi::play(const HttpRequest& request, Deadline deadline) const try {
    const json body = parseBody(request.body, {"sequence", "loop"});
    const std::string wanted = name(body, "sequence", false);
    const MotionFile file = store_.current();
    const Sequence* sequence = nullptr;
    if (!wanted.empty()) {
        sequence = file.sequence(wanted);
        if (sequence == nullptr) {
            throw BadBody{"no sequence \"" + printable(wanted) + "\""};
        }
    } else if (file.sequences.size() == 1) {
        sequence = &file.sequences[0];
    } else {
        throw BadBody{file.sequences.empty()
                          ? "the motion document has no sequences"
                          : "\"sequence\" must name one of the " +
                                std::to_string(file.sequences.size()) + " sequences"};
    }
    // The body's "loop" takes precedence over the sequence's own count.
    const unsigned loops = whole(body, "loop", kMaxLoop, sequence->loop);
    const std::string what = "sequence \"" + printable(sequence->name) + "\"";
    std::vector<PlanStep> steps = planSequence(file, *sequence);
    checkServos(steps, servos_, what);
    return start(std::move(steps), loops, period(), what, PlayInfo{"sequence", sequence->name},
                 deadline);
} catch (const BadBody& bad) {
    return refusal(400, "bad_request", bad.message);
}

HttpResponse MotionApi::stop(const HttpRequest& request, Deadline deadline) const try {
    // Called only for its checks: the body must be empty or {}.
    parseBody(request.body, {});
    const StopResult result = worker_.stopPlaying(deadline);
    if (result.code != SERVO_OK) {
        const Snapshot snap = worker_.snapshot();
        const DeviceProblem problem = deviceProblem(result.code, snap.transport, snap.comport);
        return refusal(problem.status, problem.name.c_str(), problem.message,
                       {{"code", problem.code}});
    }
    // "stopped" is null when nothing was playing, which still counts as success.
    return ok({{"stopped", result.wasPlaying ? json(result.where) : json(nullptr)}});
} catch (const BadBody& bad) {
    return refusal(400, "bad_request", bad.message);
}

// Sets both keys in any case, with null for what is absent, so a reader can tell "nothing plays"
// from an incomplete answer.
void MotionApi::addPlaying(json& body, const Snapshot& snapshot) {
    json playing = nullptr;
    if (snapshot.playing) {
        const PlayState& state = *snapshot.playing;
        playing = {{"kind", state.info.kind},
                   {"step", state.step},
                   {"loop", state.loop},
                   {"frames", state.frames},
                   {"latest_ms", ms(state.latest)}};
        // The kind doubles as the key of the name: a pose gives {"kind": "pose", "pose": its
        // name}, a sequence likewise. A plain move has no name and gets no such key. The kinds are
        // the strings that move(), pose() and play() put in PlayInfo.
        if (state.info.kind != "move") {
            playing[state.info.kind] = nameOf(state.info);
        }
    }
    json last = nullptr;
    if (snapshot.lastPlay) {
        const PlayEnd& end = *snapshot.lastPlay;
        last = {{"kind", end.info.kind},
                {"outcome", end.outcome},
                {"where", end.where},
                {"reason", end.reason.empty() ? json(nullptr) : json(end.reason)},
                {"code", end.code},
                {"frames", end.frames},
                {"latest_ms", ms(end.latest)}};
        if (end.info.kind != "move") {
            last[end.info.kind] = nameOf(end.info);
        }
    }
    body["playing"] = playing;
    body["last"] = last;
}

} // namespace kinovex::panel
