/*
 * Turns the web page's motion requests into calls on the device worker and the motion store, and
 * their results into HTTP answers. A move, a pose, a sequence and the way home all become a list
 * of PlanStep, which start() wraps in a Playback and hands to the worker. plan() runs the same
 * kind of Playback against a device that exists only in memory and answers with the frames it
 * caught. The handlers that parse a JSON body sit in a function-level try, so a BadBody thrown by
 * a field check at any depth becomes a 400. Handlers that need the motion document take one copy
 * from the store and work from that, and pointers to its poses and sequences are valid only while
 * that copy lives.
 */
#include "motion_api.h"

#include "advice.h"
#include "api_json.h"

#include <KinovexLib.h>
#include <json_text.h>

#include <memory>
#include <string>

namespace kinovex::panel {

namespace {

using json = nlohmann::json;
using namespace kinovex::motion;

// An absent field gives `otherwise`, which is not checked against `max`. A field present as null
// is refused, not taken as absent.
unsigned whole(const json& body, const char* name, unsigned max, unsigned otherwise) {
    // The test must come first: operator[] on a const json requires the key to exist.
    if (!body.contains(name)) {
        return otherwise;
    }
    const json& value = body[name];
    // The comparison is made in 64 bits, before the value is narrowed: 4294967296 would become 0
    // as a 32-bit unsigned and pass. Negative numbers and fractions, 5.0 included, are not
    // unsigned to the JSON library and are refused too.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
        throw BadBody{std::string("\"") + name + "\" must be a whole number from 0 to " +
                      std::to_string(max)};
    }
    return value.get<unsigned>();
}

// Without the field the easing is linear. A caller that wants the document's own easing as the
// default has to look for the field itself before calling, as plan() and apply() do.
Easing easingField(const json& body) {
    if (!body.contains("easing")) {
        return Easing::Linear;
    }
    const json& value = body["easing"];
    // A value that is not a string, such as 3, ends up as nullopt and so gets the same refusal as
    // an unknown name.
    const auto easing = value.is_string() ? easingFromName(value.get<std::string>()) : std::nullopt;
    if (!easing) {
        throw BadBody{std::string("\"easing\" must be one of ") + easingNames()};
    }
    return *easing;
}

// An empty result means only that an optional field was absent, since a field present but empty is
// refused. play() relies on this to tell "no name given" from a name.
std::string nameField(const json& body, const char* field, bool required) {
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
// The panel has one controller: a file that names several is planned, not played, here.
void checkOneController(const MotionFile& file) {
    // The text doubles as the verdict: empty means the file can be played here.
    if (std::string refusal = oneDeviceRefusal(file); !refusal.empty()) {
        throw BadBody{std::move(refusal)};
    }
}

// Servo numbers start at 0, so a panel of 6 servos accepts 5 and refuses 6. `what` opens the
// message, so it has to read as its subject. It throws BadBody and must be called inside a
// handler's try.
void checkServos(const std::vector<PlanStep>& steps, unsigned servos, const std::string& what) {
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

// An unnamed motion is reported as null, not as an empty string.
json nameOf(const PlayInfo& info) {
    return info.name.empty() ? json(nullptr) : json(info.name);
}

// The integer division drops the rest before the change to floating point: 33,333,333 ns gives
// 3333 and then 33.33, so the times in a long plan stay short.
double ms(Nanos nanos) {
    const Nanos hundredths = nanos / 10000; // to 0.01 ms, rounded down
    return static_cast<double>(hundredths) / 100.0;
}

// A device that only answers the one read with the given targets and keeps every frame: the
// planner's frames, through the same Playback the worker plays.
class PlanDevice : public Device {
  public:
    // `start` may be shorter than the count asked for later; getServos fills the gap.
    explicit PlanDevice(std::vector<std::uint8_t> start) : start_(std::move(start)) {}
    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        for (std::uint8_t i = 0; i < count; ++i) {
            // Servos past the given start read as 127, the same value planStart() falls back on.
            angles[i] = i < start_.size() ? start_[i] : 127;
            speeds[i] = 0;
        }
        return 0;
    }
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        // Each frame overwrites the one before, so planAnswer() has to copy it out before it takes
        // the next step.
        frame.assign(angles, angles + count);
        speed = count > 0 ? speeds[0] : 0;
        ++sent;
        return 0;
    }
    std::uint8_t setConfigServo(std::uint8_t, std::uint8_t, std::uint8_t) override { return 0; }

    std::vector<std::uint8_t> frame;
    std::uint8_t speed = 0;
    // Frames received so far. planAnswer() compares it before and after a step to learn whether
    // that step sent anything.
    unsigned sent = 0;

  private:
    std::vector<std::uint8_t> start_;
};

// The start of a plan: "from" (every servo's target), else what the worker last read.
std::vector<std::uint8_t> planStart(const json& body, const Snapshot& snap, unsigned servos,
                                    bool& known) {
    // 127, the middle of 0 to 254, stands in for an angle nobody knows. `known` goes into the
    // answer, so that the page can tell an assumed start from a real one.
    std::vector<std::uint8_t> start(servos, 127);
    known = false;
    if (body.contains("from")) {
        const json& from = body["from"];
        // The array must cover the panel exactly: a partial start is refused, not filled up with
        // assumed angles.
        if (!from.is_array() || from.size() != servos) {
            throw BadBody{"\"from\" must be an array of " + std::to_string(servos) +
                          " angles, one per servo"};
        }
        for (unsigned i = 0; i < servos; ++i) {
            if (!from[i].is_number_unsigned() || from[i].get<std::uint64_t>() > 254) {
                throw BadBody{"\"from\": the angle of servo " + std::to_string(i) +
                              " must be a whole number from 0 to 254"};
            }
            start[i] = static_cast<std::uint8_t>(from[i].get<unsigned>());
        }
        known = true;
    } else if (snap.state == ReadState::Ok && snap.servos.size() >= servos) {
        // The state was checked to be Ok and the list to be long enough, so the index stays in
        // range; servos read beyond the panel's count are ignored. When either check fails, all
        // servos stay at 127, so a start is never part read and part assumed.
        for (unsigned i = 0; i < servos; ++i) {
            start[i] = snap.servos[i].angle;
        }
        known = true;
    }
    return start;
}

// Plays `steps` on the planner's clock: each frame at the moment it is due, as the worker sends
// it when nothing is late.
// False, with the planner's refusal, when a step cannot keep its servos' limits.
bool planAnswer(const MotionFile& file, const std::vector<PlanStep>& steps, unsigned loops,
                Nanos framePeriod, unsigned servos, std::vector<std::uint8_t> start,
                bool startKnown, const std::string& what, json& out, std::string& refused) {
    // A sequence that loops is shown twice: its second pass starts where the first ended.
    const unsigned passes = loops == 1 ? 1 : 2;
    // Any loop count other than 1 is shown as two passes, 0 included; for 5 loops the answer says
    // "loops" 5 and "passes" 2. Two are enough because later passes start from the same place as
    // the second.
    Playback playback(steps, passes, framePeriod, servos, what);
    PlanDevice device(start);
    // On a refusal only `refused` is written and `out` stays as it was; on success it is the other
    // way round.
    if (!playback.begin(device)) {
        refused = playback.refusal();
        return false;
    }
    // The planner's clock starts at 0, so a due time is directly the offset from the start of the
    // plan.
    playback.start(0);
    json times = json::array();
    json frames = json::array();
    json stepList = json::array();
    std::vector<bool> moving(servos, false);
    for (const PlanStep& step : steps) {
        for (const ServoAngle& entry : step.angles) {
            // Guards the index into `moving`, which has one entry per servo of the panel.
            if (entry.servo < servos) {
                moving[entry.servo] = true;
            }
        }
    }
    unsigned lastStep = 0;
    unsigned lastLoop = 0;
    Nanos end = 0;
    bool cut = false;
    while (!playback.done()) {
        // done() is tested before this, so a plan of exactly kMaxPlanFrames frames ends normally
        // and is not reported as truncated; only one with more to send is cut.
        if (frames.size() >= kMaxPlanFrames) {
            cut = true;
            break;
        }
        // The due time, step and loop are read before step() runs, because they must describe the
        // frame about to be sent and not what the playback has moved on to.
        const Nanos due = playback.nextDue();
        const unsigned stepNr = playback.stepNumber();
        const unsigned loopNr = playback.loopNumber();
        const unsigned before = device.sent;
        playback.step(device, due);
        if (device.sent == before) {
            continue; // nothing was due yet: cannot happen at the due time, but never loop on it
        }
        // Step numbers count from 1, so the initial 0 makes the first frame open an entry. The
        // loop number is compared as well because a sequence of a single step keeps step 1 on its
        // second pass, which still needs an entry of its own.
        if (stepNr != lastStep || loopNr != lastLoop) {
            // A step starts where the one before ended, its hold included.
            const PlanStep& step = steps[stepNr - 1];
            if (!stepList.empty()) {
                stepList.back()["end_ms"] = ms(end);
            }
            stepList.push_back({{"step", stepNr},
                                {"loop", loopNr},
                                {"label", step.label},
                                {"speed", step.speed},
                                {"in_ms", step.inMs},
                                {"hold_ms", step.holdMs},
                                {"start_ms", ms(end)}});
            lastStep = stepNr;
            lastLoop = loopNr;
        }
        // Overwritten at every frame of the step, so what remains is the time of its last frame,
        // when the servos are told their final angles.
        stepList.back()["arrive_ms"] = ms(due);
        // The cast comes before the multiplication so that the product is worked out in Nanos: a
        // hold of 5000 ms is 5,000,000,000 ns, more than 32 bits can hold. With a last frame at
        // 1000 ms and a hold of 500 ms the step ends at 1500 ms, which is also where the next one
        // starts.
        end = due + static_cast<Nanos>(steps[stepNr - 1].holdMs) * 1'000'000;
        times.push_back(ms(due));
        frames.push_back(device.frame);
    }
    // The loop closes an entry only when the next one opens, so the last is closed here. The list
    // is empty when no frame was sent.
    if (!stepList.empty()) {
        stepList.back()["end_ms"] = ms(end);
    }
    // Names and units as the file has them (the panel drives its first controller); a value in
    // the unit is at0 + raw * (at254 - at0) / 254.
    json servoList = json::array();
    json movingList = json::array();
    for (unsigned i = 0; i < servos; ++i) {
        // A servo the file does not name keeps these values: its number as its name, and a scale
        // that maps the raw 0 to 254 onto itself.
        json servo = {
            {"servo", i}, {"name", std::to_string(i)}, {"unit", "raw"}, {"at0", 0}, {"at254", 254}};
        for (const Servo& named : file.named) {
            if (named.channel == i && named.controller == 0) {
                servo["name"] = named.name;
                servo["unit"] = named.unitName();
                servo["at0"] = named.at0;
                servo["at254"] = named.at254;
            }
        }
        servoList.push_back(std::move(servo));
        if (moving[i]) {
            movingList.push_back(i);
        }
    }
    // "t_ms" and "frames" run in parallel: entry i of one is the due time of entry i of the other.
    // "duration_ms" includes the last hold; in a truncated plan it covers only the frames kept.
    out = {{"period_ms", ms(framePeriod)},
           {"loops", loops},
           {"passes", passes},
           {"start", start},
           {"start_known", startKnown},
           {"servos", servoList},
           {"moving", movingList},
           {"steps", stepList},
           {"duration_ms", ms(end)},
           {"truncated", cut},
           {"t_ms", times},
           {"frames", frames}};
    return true;
}

} // namespace

MotionApi::MotionApi(DeviceWorker& worker, MotionStore& store, unsigned servos)
    : worker_(worker), store_(store), servos_(servos) {}

HttpResponse MotionApi::getFile() const {
    HttpResponse response;
    response.contentType = "application/json";
    // What is downloaded here can be uploaded again.
    response.body = store_.textWithin(kMaxMotionFileBytes);
    return response;
}

HttpResponse MotionApi::putFile(const HttpRequest& request) const {
    MotionRefusal refused;
    // The body goes to the store as it came, without parseBody(), and the store's refusal says
    // what kind of failure it was. The first two kinds concern the file on disk and get a 409 or a
    // 500; whatever remains is a fault in the document itself, so it gets a 400 with the place.
    if (store_.replace(request.body, refused)) {
        return ok();
    }
    if (refused.changedOnDisk) {
        return refusal(409, "motion_file_changed", "nothing was saved: " + refused.message);
    }
    if (refused.saveFailed) {
        return refusal(500, "motion_file_not_saved",
                       "the motion file was not saved, and nothing changed: " + refused.message);
    }
    return refusal(400, "bad_motion_file", refused.message, {{"where", refused.where}});
}

// The serial period depends on the number of servos, while USB has a fixed one. Plays, plans and
// the "period_ms" shown to the page all take it from here, so the timeline matches what is played;
// only a move with its own "rate" differs.
Nanos MotionApi::period() const {
    return worker_.snapshot().transport == Transport::Usb ? kUsbPeriod : serialPeriod(servos_);
}

// The last stage of every motion: the Playback's ownership passes to the worker, and the worker's
// code is turned into an answer. Callers have checked the servo numbers by then, as nothing here
// does.
HttpResponse MotionApi::start(std::vector<PlanStep> steps, unsigned loops, Nanos framePeriod,
                              std::string what, PlayInfo info, Deadline deadline) const {
    auto playback =
        std::make_unique<Playback>(std::move(steps), loops, framePeriod, servos_, std::move(what));
    std::string refused;
    const std::uint8_t code =
        worker_.play(std::move(playback), std::move(info), deadline, &refused);
    if (code == SERVO_OK) {
        return ok();
    }
    // kRefused and kReplaced concern the motion and not the device, so they are answered before
    // the code is looked up as a device problem. Only a refusal leaves its text in `refused`.
    if (code == kRefused) {
        return refusal(400, "outside_limits", refused);
    }
    if (code == kReplaced) {
        return refusal(409, "replaced", "a newer motion, or a stop, came before this one began");
    }
    // The transport and port are needed only to word the device problem.
    const Snapshot snap = worker_.snapshot();
    return problemAnswer(deviceProblem(code, snap.transport, snap.comport));
}

HttpResponse MotionApi::moveServos(const HttpRequest& request, Deadline deadline) const try {
    const json body = parseBody(request.body, {"angles", "in_ms", "easing", "speed", "rate"});
    if (!body.contains("angles") || !body["angles"].is_object() || body["angles"].empty()) {
        throw BadBody{"\"angles\" must be an object of servo numbers and angles, e.g. "
                      "{\"0\": 90}"};
    }
    PlanStep step;
    for (const auto& item : body["angles"].items()) {
        const std::string& key = item.key();
        // JSON keys are strings, so the number is checked by hand: "7" and "10" pass, while "",
        // "+7", "07" and "1000" do not. Refusing leading zeros also keeps "7" and "07" from naming
        // one servo twice, and the length limit keeps std::stoul from overflowing.
        const bool digits = !key.empty() && key.size() <= 3 &&
                            key.find_first_not_of("0123456789") == std::string::npos &&
                            (key.size() == 1 || key[0] != '0');
        // The order matters: std::stoul throws on a key without digits, and the || keeps such a
        // key from reaching it.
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
    // The limit of 254 makes the narrowing to eight bits lossless.
    step.speed = static_cast<std::uint8_t>(whole(body, "speed", 254, kDefaultSpeed));
    Nanos framePeriod = period();
    if (body.contains("rate")) {
        const json& rate = body["rate"];
        // Zero has to be refused before the conversion, since a rate of 0 has no period. Fractions
        // are allowed: 0.5 is one frame every two seconds.
        if (!rate.is_number() || rate.get<double>() <= 0 || rate.get<double>() > kMaxRate) {
            throw BadBody{"\"rate\" must be a number of frames a second above 0, at most 1000"};
        }
        framePeriod = periodFromRate(rate.get<double>());
    }
    // The kind "move" has no name, and addPlaying() leaves the name out for it.
    return start({step}, 1, framePeriod, "the move", PlayInfo{"move", ""}, deadline);
} catch (const BadBody& bad) {
    return refusal(400, "bad_request", bad.message);
}

HttpResponse MotionApi::goToPose(const HttpRequest& request, Deadline deadline) const try {
    const json body = parseBody(request.body, {"name", "in_ms", "easing"});
    const std::string wanted = nameField(body, "name", true);
    const MotionFile file = store_.current();
    checkOneController(file);
    // Points into `file`, the local copy, so it must not be used after this function returns; the
    // angles and the name are copied out below.
    const Pose* found = file.pose(wanted);
    if (found == nullptr) {
        throw BadBody{"no pose \"" + printable(wanted) + "\""};
    }
    PlanStep step;
    step.angles = found->angles;
    step.inMs = whole(body, "in_ms", kMaxDurationMs, 0);
    step.easing = easingField(body);
    step.speed = file.speed;
    step.label = "pose \"" + printable(found->name) + "\"";
    checkServos({step}, servos_, step.label);
    return start({step}, 1, period(), "the move", PlayInfo{"pose", found->name}, deadline);
} catch (const BadBody& bad) {
    return refusal(400, "bad_request", bad.message);
}

// The name may be left out only when the document has exactly one sequence. With none or several
// there is no obvious choice, and the two cases get different messages.
HttpResponse MotionApi::play(const HttpRequest& request, Deadline deadline) const try {
    const json body = parseBody(request.body, {"sequence", "loop"});
    const std::string wanted = nameField(body, "sequence", false);
    const MotionFile file = store_.current();
    checkOneController(file);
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
    // A "loop" in the request, 0 included, takes precedence over the sequence's own count.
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
    // The parsed body is not used; the call is there to refuse a bad one.
    parseBody(request.body, {});
    const StopResult result = worker_.stopPlaying(deadline);
    if (result.code != SERVO_OK) {
        const Snapshot snap = worker_.snapshot();
        return problemAnswer(deviceProblem(result.code, snap.transport, snap.comport));
    }
    // Stopping when nothing plays is a success too, with "stopped" null; otherwise it says where
    // the motion was.
    return ok({{"stopped", result.wasPlaying ? json(result.where) : json(nullptr)}});
} catch (const BadBody& bad) {
    return refusal(400, "bad_request", bad.message);
}

// Takes no deadline because the worker is asked only for its snapshot. A file that names several
// controllers is not refused here, unlike in play() and goToPose().
HttpResponse MotionApi::plan(const HttpRequest& request) const try {
    const json body = parseBody(request.body, {"sequence", "pose", "in_ms", "easing", "from"});
    const MotionFile file = store_.current();
    const bool isPose = body.contains("pose");
    // The two are equal when both fields are present and when neither is, so one test refuses both
    // cases.
    if (isPose == body.contains("sequence")) {
        throw BadBody{"give either \"sequence\" or \"pose\""};
    }
    std::vector<PlanStep> steps;
    unsigned loops = 1;
    if (isPose) {
        const std::string wanted = nameField(body, "pose", true);
        const Pose* found = file.pose(wanted);
        if (found == nullptr) {
            throw BadBody{"no pose \"" + printable(wanted) + "\""};
        }
        PlanStep step;
        step.angles = found->angles;
        step.inMs = whole(body, "in_ms", kMaxDurationMs, 0);
        // Keeps an explicit "in_ms" of 0 apart from a missing one, which also leaves inMs at 0.
        step.inMsGiven = body.contains("in_ms");
        step.easing = body.contains("easing") ? easingField(body) : file.easing;
        step.speed = file.speed;
        step.servos = file.servoTable();
        step.label = "pose \"" + printable(found->name) + "\"";
        steps.push_back(std::move(step));
    } else {
        // Refused, not ignored, so that nobody takes the plan for one that used these values.
        if (body.contains("in_ms") || body.contains("easing")) {
            throw BadBody{
                "\"in_ms\" and \"easing\" are a pose's: a sequence's steps have their own"};
        }
        const std::string wanted = nameField(body, "sequence", true);
        const Sequence* sequence = file.sequence(wanted);
        if (sequence == nullptr) {
            throw BadBody{"no sequence \"" + printable(wanted) + "\""};
        }
        loops = sequence->loop;
        steps = planSequence(file, *sequence);
    }
    // steps[0] is there for a pose, as the branch above pushed exactly one step.
    checkServos(steps, servos_, isPose ? steps[0].label : "the sequence");
    bool known = false;
    std::vector<std::uint8_t> start = planStart(body, worker_.snapshot(), servos_, known);
    json planned;
    std::string refused;
    // Named as a play of it is, so that a refusal reads the same.
    const std::string what =
        isPose ? std::string("the move")
               : "sequence \"" + printable(body["sequence"].get<std::string>()) + "\"";
    // A refusal by the planner is not a BadBody, so it is answered here and not in the catch.
    if (!planAnswer(file, steps, loops, period(), servos_, std::move(start), known, what, planned,
                    refused)) {
        return refusal(400, "bad_request", refused);
    }
    return answer(200, planned);
} catch (const BadBody& bad) {
    return refusal(400, "bad_request", bad.message);
}

HttpResponse MotionApi::apply(const HttpRequest& request, Deadline deadline) const try {
    const json body = parseBody(request.body, {"in_ms", "easing"});
    const MotionFile file = store_.current();
    checkOneController(file);
    // Both fields are checked before the first limit is written, so a bad request leaves the
    // controller as it was.
    const unsigned inMs = whole(body, "in_ms", kMaxDurationMs, 0);
    const Easing easing = body.contains("easing") ? easingField(body) : file.easing;
    // The panel drives one controller: the file's first.
    unsigned written = 0;
    // The limits go out one by one, before any movement, and share one deadline. The first failure
    // ends the request, and limits written before it stay written: if the third fails, the first
    // two are in force and home is not started.
    for (const Limit& limit : file.limits) {
        if (limit.controller != 0 || limit.servo >= servos_) {
            continue; // a servo the panel does not drive: not its to set
        }
        const std::uint8_t code = worker_.setLimits(limit.servo, limit.min, limit.max, deadline);
        if (code != SERVO_OK) {
            const Snapshot snap = worker_.snapshot();
            const DeviceProblem problem = deviceProblem(code, snap.transport, snap.comport);
            return refusal(problem.status, problem.name,
                           "the limits of servo " + std::to_string(limit.servo) +
                               " were not written: " + problem.message,
                           {{"code", problem.code}});
        }
        ++written;
    }
    // Home: the home pose, or (version 2) the servos' own home values.
    PlanStep step;
    for (const ServoAngle& entry : file.homeAngles) {
        if (entry.controller == 0) {
            step.angles.push_back(entry);
        }
    }
    // Without a home for this controller the request ends well after the limits, and "home" is
    // null.
    if (step.angles.empty()) {
        return ok({{"limits", written}, {"home", nullptr}});
    }
    // Home angles that come from the servos' own values have no pose name, so the motion is then
    // reported as the pose "home".
    const std::string home = file.home ? *file.home : "home";
    // Without a time, the file's way home, never one frame (a lunge at power-up).
    step.inMsGiven = body.contains("in_ms");
    step.inMs = step.inMsGiven ? inMs : homeMs(file);
    step.easing = easing;
    step.speed = file.speed;
    step.servos = file.servoTable();
    step.label = file.home ? "pose \"" + printable(home) + "\"" : "home";
    checkServos({step}, servos_, step.label);
    HttpResponse started = start({step}, 1, period(), "the move", PlayInfo{"pose", home}, deadline);
    // The refusal is passed on as it is, without the count of limits, though these are already
    // written at this point.
    if (started.status != 200) {
        return started;
    }
    return ok({{"limits", written}, {"home", home}});
} catch (const BadBody& bad) {
    return refusal(400, "bad_request", bad.message);
}

// Both directions share this, since they differ only in the store's call. Having nothing left to
// undo or redo is no error: the answer is ok with "changed" false.
HttpResponse MotionApi::historyStep(const HttpRequest& request, bool forward) const try {
    parseBody(request.body, {});
    std::string error;
    const HistoryResult result = forward ? store_.redo(error) : store_.undo(error);
    if (result == HistoryResult::SaveFailed) {
        return refusal(500, "motion_file_not_saved",
                       "the motion file was not saved, and nothing changed: " + error);
    }
    // Read after the step, so the counts are those that the undo or redo led to.
    const MotionHistory history = store_.history();
    return ok({{"changed", result == HistoryResult::Done},
               {"history", {{"undo", history.undo}, {"redo", history.redo}}}});
} catch (const BadBody& bad) {
    return refusal(400, "bad_request", bad.message);
}

HttpResponse MotionApi::undo(const HttpRequest& request) const {
    return historyStep(request, false);
}

HttpResponse MotionApi::redo(const HttpRequest& request) const {
    return historyStep(request, true);
}

void MotionApi::addDocumentState(json& body) const {
    const MotionHistory history = store_.history();
    body["history"] = {{"undo", history.undo}, {"redo", history.redo}};
    body["period_ms"] = ms(period());
}

// Works from one snapshot and needs no MotionApi, hence static. What plays now and how the last
// motion ended therefore come from the same moment.
void MotionApi::addPlaying(json& body, const Snapshot& snapshot) {
    json playing = nullptr;
    if (snapshot.playing) {
        const PlayState& state = *snapshot.playing;
        playing = {{"kind", state.info.kind},
                   {"step", state.step},
                   {"loop", state.loop},
                   {"frames", state.frames},
                   {"latest_ms", ms(state.latest)},
                   {"skipped", state.skipped}};
        // The kind is itself the key of the name: a pose called "rest" adds "pose": "rest", a
        // sequence adds "sequence". A new kind must not be spelled like one of the keys above, or
        // it would overwrite that value.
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
                {"latest_ms", ms(end.latest)},
                {"skipped", end.skipped}};
        if (end.info.kind != "move") {
            last[end.info.kind] = nameOf(end.info);
        }
    }
    // Both keys are set even when null, so the page finds them in every answer.
    body["playing"] = playing;
    body["last"] = last;
}

} // namespace kinovex::panel
