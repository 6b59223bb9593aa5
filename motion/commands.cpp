/*
 * Carries out one parsed command and turns its result into an Outcome, with results printed to one
 * stream and failures to another. A command that takes a file loads and checks it first, then
 * settles the servo count, and only then talks to a device. Single moves, poses, the move home and
 * sequences on one controller become a Playback and end in playOut(); a file that names its
 * controllers gets one Playback for each, run in step by playControllers(). The commands that
 * rewrite a file check the new document as they would a file just read, before writing it.
 */
#include "commands.h"

#include "decimal.h"
#include "motion_file.h"
#include "playback.h"
#include "player.h"
#include "whole_file.h"

#include <KinovexLib.h>
#include <kinovex_facts.h>

#include <cinttypes>
#include <string>
#include <string_view>

namespace kinovex::motion {

namespace {

// Stands before the failure messages on the error stream; results on the output stream go without
// it.
constexpr const char* kProgram = "kinovex-motion";

// Holds the state of a single command. Apart from the planned rate its members are references and
// stream pointers, so the caller's objects must outlive run().
class Runner {
  public:
    Runner(const CliOptions& options, Device& device, Clock& clock, std::FILE* out, std::FILE* err,
           const ControllerDevices& controllers)
        : o_(options), device_(device), clock_(clock), out_(out), err_(err),
          controllers_(controllers) {}

    // The switch has no default, so a compiler can warn when a new Command has no case here.
    Outcome run() {
        switch (o_.command) {
        case Command::Check:
            return check();
        case Command::Move:
            return move();
        case Command::Pose:
            return pose();
        case Command::Play:
            return playSequence();
        case Command::Capture:
            return capture();
        case Command::Apply:
            return apply();
        case Command::Upgrade:
            return upgrade();
        }
        // Reached only if the command holds a value that is none of the enumerators.
        return Outcome::Refused;
    }

  private:
    // "; the controller did not answer: check the cable ...": the advice the panel, Python and
    // KinovexCommand give, from one list.
    // Of the command line's controller, or of one the file names.
    std::string whatToCheck(std::uint8_t code, const Controller* of = nullptr) const {
        // A null controller means the one chosen on the command line. Link, port and serial
        // pattern are all taken from the same source, so that the advice never mixes the two.
        const bool usb = of != nullptr ? of->usb : o_.usb;
        const unsigned comport = of != nullptr ? of->port : o_.comport;
        const std::optional<std::string>& pattern = of != nullptr ? of->usbSerial : o_.usbSerial;
        const std::string link = usb ? KINOVEX_ADVICE_USB_LINK : KINOVEX_ADVICE_SERIAL_LINK;
        switch (code) {
        case SERVO_ERR_OPEN:
            // Over USB the serial pattern, when there is one, is quoted in the message, since a
            // pattern that matches nothing looks the same as a missing controller.
            if (usb) {
                return "; the USB controller" +
                       (pattern ? " with a serial number matching \"" + printable(*pattern) + "\""
                                : std::string()) +
                       " was not found: " KINOVEX_ADVICE_USB_UNREACHABLE;
            }
            // Ports count from 0 here and from 1 in Windows names: port 0 is reported as COM1,
            // port 15 as COM16.
            return "; serial port " + std::to_string(comport) + " (COM" +
                   std::to_string(comport + 1) +
                   ") did not open: " KINOVEX_ADVICE_SERIAL_UNREACHABLE;
        case SERVO_ERR_READ:
            return "; the controller did not answer: " + link;
        case SERVO_ERR_WRITE:
            return "; the controller did not take the command: " + link;
        // Other codes get an empty string, so callers can append the result without testing it.
        default:
            return "";
        }
    }

    // A controller of fewer servos than a frame holds fails its all-servo requests as a silent
    // one would: the failure names that cause too.
    static std::string fewerServos(std::uint8_t code, const char* operation, unsigned count) {
        // The operation is a C string, so its text is compared, not its pointer. Only these two
        // requests carry the whole frame of servos and can fail because the count is too high.
        const bool allServos =
            std::strcmp(operation, "getServos") == 0 || std::strcmp(operation, "setServos") == 0;
        // Only a failed read or write can come from too high a count; a port that did not open has
        // nothing to do with it.
        if (!allServos || (code != SERVO_ERR_READ && code != SERVO_ERR_WRITE)) {
            return "";
        }
        return " (or the controller has fewer than " + std::to_string(count) +
               " servos: see --servos)";
    }

    // Returns the outcome as well as printing, so that a caller can leave with "return
    // refuse(...)". It stands for errors found on this side, as opposed to DeviceFailed.
    Outcome refuse(const std::string& message) {
        std::fprintf(err_, "%s: %s\n", kProgram, message.c_str());
        return Outcome::Refused;
    }

    // Reads and checks a whole file; a message names the file and the place in it.
    bool load(const std::string& path, MotionFile& file, std::string& message) {
        std::string text;
        // A missing file gets its message here, a failed read keeps the one from readWhole(), and
        // a parse error gets the path put before it. On false, the message is ready for refuse().
        const ReadResult read = readWhole(path, text, message);
        if (read == ReadResult::Missing) {
            message = printable(path) + ": no such file";
            return false;
        }
        if (read == ReadResult::Failed) {
            return false;
        }
        if (!parseMotion(text, file, message)) {
            message = printable(path) + ": " + message;
            return false;
        }
        return true;
    }

    // The servo count of every frame: --servos, else the file's, else 5; within what the
    // transport carries and covering the file's servos.
    bool servoCount(const MotionFile* file, unsigned& count, std::string& message) {
        // A file's controllers each have their own transport and port: frames for one of them
        // must not reach the controller the command line chose.
        if (file != nullptr && !file->controllers.empty()) {
            // Joins the names in quotes, with a comma before each but the first: "left", "right".
            std::string names;
            for (const Controller& c : file->controllers) {
                names += (names.empty() ? "\"" : ", \"") + printable(c.name) + "\"";
            }
            message = "the file names its controllers (" + names +
                      "): kinovex-motion plays such a file, each controller its own servos, "
                      "but goes to poses, applies and captures only in files that name none";
            return false;
        }
        // With --servos 8 and a file of 6 servos the count is 8; without the option it is 6; a
        // plain move without the option gets 5.
        count = o_.servos.value_or(file != nullptr ? file->servos : 5);
        const unsigned max = o_.usb ? kMaxUsbServos : kMaxSerialServos;
        // The limit follows the transport: 32 servos pass over USB and are refused on the serial
        // line. The default of 5 is below both limits, so without --servos a count this high must
        // be the file's, and the message says so.
        if (count > max) {
            message = std::to_string(count) + " servos: the " +
                      std::string(o_.usb ? "USB transport" : "serial line") + " carries at most " +
                      std::to_string(max) + (o_.servos ? "" : " (the file's \"servos\")");
            return false;
        }
        // Can only be true when --servos was given, as the count is otherwise the file's own. A
        // larger count is accepted: the frames then also cover servos the file does not use.
        if (file != nullptr && count < file->servos) {
            message = "--servos " + std::to_string(count) + " is fewer than the file's " +
                      std::to_string(file->servos) + " servos";
            return false;
        }
        return true;
    }

    // A given --rate wins over the transport. Without it USB has a fixed period, while the serial
    // one depends on the number of servos in the frame.
    Nanos period(unsigned count) const {
        if (o_.rate) {
            return periodFromRate(*o_.rate);
        }
        return o_.usb ? kUsbPeriod : serialPeriod(count);
    }

    // The file's limits of the servos on the one controller played.
    static std::vector<Limit> limitsOf(const MotionFile& file, unsigned controller = 0) {
        // The default controller 0 serves files that name no controllers; playControllers() passes
        // the index of each controller in the file's list.
        std::vector<Limit> mine;
        for (const Limit& limit : file.limits) {
            if (limit.controller == controller) {
                mine.push_back(limit);
            }
        }
        return mine;
    }

    // The common end of a move, a pose, the move home and a sequence on one controller: it plays,
    // then maps each PlayOutcome to a message and an Outcome.
    Outcome playOut(Playback& playback) {
        playback.keepLateness(o_.verbose);
        PlayOptions options;
        options.wait = o_.wait;
        // The cast comes before the multiplication: the default 10000 ms makes 10,000,000,000 ns,
        // which a 32-bit unsigned cannot hold.
        options.waitLimit = static_cast<Nanos>(o_.waitTimeoutMs) * 1'000'000;
        const PlayOutcome outcome = play(playback, device_, clock_, options);
        if (outcome == PlayOutcome::Refused) {
            return refuse(playback.refusal());
        }
        // The frames have gone out by now, so the timing report is still printed, though the
        // command counts as failed.
        if (outcome == PlayOutcome::StillMoving) {
            std::fprintf(err_,
                         "%s: the servos were still moving %.3f s after the last frame of %s "
                         "(see --wait-timeout)\n",
                         kProgram, o_.waitTimeoutMs / 1000.0, playback.where().c_str());
            report(playback);
            return Outcome::DeviceFailed;
        }
        if (outcome == PlayOutcome::Failed) {
            // The message is built up from the code's description, what to check for that code,
            // and the hint about --servos; the last two may be empty.
            const DeviceFailure& failure = playback.failure();
            std::fprintf(err_, "%s: device failure in %s: %s returned %s%s%s\n", kProgram,
                         playback.where().c_str(), failure.operation,
                         describeCode(failure.code).c_str(), whatToCheck(failure.code).c_str(),
                         fewerServos(failure.code, failure.operation, playback.servos()).c_str());
            return Outcome::DeviceFailed;
        }
        // A stop is an outcome of its own, neither refusal nor device failure. The report covers
        // the frames sent until then.
        if (outcome == PlayOutcome::Stopped) {
            std::fprintf(err_, "%s: stopped by %s in %s; the servos hold the last frame sent\n",
                         kProgram, clock_.stopName(), playback.stoppedWhere().c_str());
            report(playback);
            return Outcome::Stopped;
        }
        report(playback);
        return Outcome::Done;
    }

    // Prints only with --verbose. It reads the planned rate, so whoever starts a playback must set
    // plannedRate_ first.
    void report(const Playback& playback) {
        if (!o_.verbose) {
            return;
        }
        LatenessSummary late = summarise(playback.lateness());
        // The largest lateness is the one the playback kept itself and replaces whatever the
        // summary worked out from its samples.
        late.largest = playback.largestLateness();
        const double seconds = static_cast<double>(playback.timedDuration()) / 1e9;
        std::fprintf(out_, "frames: %u sent", playback.framesSent());
        // Without timed frames the duration can be 0; the test keeps the division below from being
        // by zero and leaves that part out.
        if (seconds > 0) {
            // The achieved rate stands beside the planned one: 90 timed frames in 2 s print 45.00
            // a second, next to a rate of 50.00 if the period is 20 ms.
            std::fprintf(out_,
                         "; timed moves: %u of %u frames in %.3f s, %.2f a second (rate %.2f)",
                         playback.timedFrames(), playback.timedFramesPlanned(), seconds,
                         playback.timedFrames() / seconds, plannedRate_);
        }
        // The times are in nanoseconds, so dividing by 1e6 gives milliseconds: 1,500,000 prints as
        // 1.50.
        std::fprintf(out_,
                     "\nlateness: median %.2f ms, p99 %.2f ms, largest %.2f ms; %u frame%s "
                     "skipped (replaced by a later one)\n",
                     late.median / 1e6, late.p99 / 1e6, late.largest / 1e6,
                     playback.skippedFrames(), playback.skippedFrames() == 1 ? "" : "s");
    }

    // A file's servos, when given, set the least time of the move; a time given on the command
    // line that is shorter is refused. The file's limits hold the targets of the servos they
    // name, the controller's own those of the others.
    Outcome moveTo(Angles angles, unsigned inMs, Easing easing, std::uint8_t speed, unsigned count,
                   std::string label, const MotionFile* file = nullptr) {
        // A single move is played as a sequence of one step and one loop, so it shares planning,
        // limits, waiting and reporting with real sequences.
        PlanStep step;
        step.angles = std::move(angles);
        step.inMs = inMs;
        // Asks the option, not the value passed in: the time that apply() works out for the way
        // home does not count as given by the user.
        step.inMsGiven = o_.inMs.has_value();
        // Without a file there is no servo table, and so no speed or acceleration from a file to
        // lengthen the move.
        step.servos = file != nullptr ? file->servoTable() : nullptr;
        step.easing = easing;
        step.speed = speed;
        step.label = std::move(label);
        const Nanos framePeriod = period(count);
        // Nanoseconds a frame turned into frames a second: a period of 20,000,000 ns is a rate of
        // 50.
        plannedRate_ = 1e9 / static_cast<double>(framePeriod);
        Playback playback({step}, 1, framePeriod, count, "the move");
        // The limits have to be in place before playOut() starts the playback.
        if (file != nullptr) {
            playback.setLimits(limitsOf(*file));
        }
        return playOut(playback);
    }

    // Needs neither device nor clock: it loads the file and prints what the parser made of it, so
    // a file can be checked with no controller connected.
    Outcome check() {
        MotionFile file;
        std::string message;
        // The path is taken without a test, so the options must already hold the words the command
        // needs. The other commands that take a file rely on this too.
        const std::string& path = o_.arguments[0];
        if (!load(path, file, message)) {
            return refuse(message);
        }
        std::fprintf(out_, "%s: a motion file for %u servos, speed %u\n", printable(path).c_str(),
                     file.servos, file.speed);
        for (const Controller& controller : file.controllers) {
            std::fprintf(out_, "  controller \"%s\": %s, %u servos\n",
                         printable(controller.name).c_str(), controller.usb ? "usb" : "uart",
                         controller.servos);
        }
        for (const Servo& servo : file.named) {
            std::string text = "channel " + std::to_string(servo.channel);
            // The servo's controller is an index into the file's list, so it is used only when
            // that list has entries.
            if (!file.controllers.empty()) {
                text += " of \"" + printable(file.controllers[servo.controller].name) + "\"";
            }
            const std::string unit = servo.unitName();
            // A servo in raw units has no conversion to show. For others the two ends of the scale
            // are printed, the values that stand for raw 0 and raw 254.
            if (servo.unit != Unit::Raw) {
                text += ", " + unit + " from " + shortNumber(servo.at0) + " (raw 0) to " +
                        shortNumber(servo.at254) + " (raw 254)";
            }
            // Testing min alone is enough only as long as a servo has both limits or neither; max
            // is read without a test of its own.
            if (servo.min) {
                text += ", limits " + shortNumber(*servo.min) + " to " + shortNumber(*servo.max) +
                        " (raw " + std::to_string(servo.rawMin) + " to " +
                        std::to_string(servo.rawMax) + ")";
            }
            if (servo.home) {
                text += ", home " + shortNumber(*servo.home);
            }
            if (servo.maxSpeed) {
                text += ", max_speed " + shortNumber(*servo.maxSpeed) + " " + unit + "/s";
            }
            if (servo.maxAccel) {
                text += ", max_accel " + shortNumber(*servo.maxAccel) + " " + unit + "/s^2";
            }
            std::fprintf(out_, "  servo \"%s\": %s\n", printable(servo.name).c_str(), text.c_str());
        }
        // The condition on the named servos is part of the loop test: with named servos the loop
        // does not run at all, as their limits were printed above with their names.
        for (std::size_t i = 0; i < file.limits.size() && file.named.empty(); ++i) {
            const Limit& limit = file.limits[i];
            std::fprintf(out_, "  limits of servo %u: %u to %u\n", limit.servo, limit.min,
                         limit.max);
        }
        if (file.home) {
            std::fprintf(out_, "  home: pose \"%s\"\n", printable(*file.home).c_str());
        }
        for (const Pose& pose : file.poses) {
            std::string angles;
            for (const ServoAngle& entry : pose.angles) {
                angles += " " + std::to_string(entry.servo) + "=" + std::to_string(entry.angle);
            }
            // A pose may hold no servos and is then listed as such. When the file names its
            // servos, the note tells the reader that the numbers are channels and raw values, not
            // the file's units.
            std::fprintf(out_, "  pose \"%s\":%s%s\n", printable(pose.name).c_str(),
                         angles.empty() ? " (no servos)" : angles.c_str(),
                         file.named.empty() || angles.empty() ? "" : " (channel=raw)");
        }
        for (const Sequence& sequence : file.sequences) {
            // One loop is the sum of move and hold times: steps of 500 ms with a 200 ms hold and
            // 300 ms with none print as 1.000 s. Steps without in_ms are counted apart, because
            // the sum may fall short for them.
            unsigned long long ms = 0;
            std::size_t untimed = 0;
            for (const Step& step : sequence.steps) {
                ms += step.inMs + step.holdMs;
                untimed += step.inMsGiven ? 0 : 1;
            }
            // A loop count of 0 means endless.
            const std::string loops =
                sequence.loop == 0 ? "until stopped" : std::to_string(sequence.loop) + "x";
            // Only files with named servos get the note, and only if some step leaves its time
            // open.
            const std::string more = file.named.empty() || untimed == 0
                                         ? ""
                                         : " (and for " + std::to_string(untimed) + " step" +
                                               (untimed == 1 ? "" : "s") +
                                               " without in_ms, what the limits need)";
            std::fprintf(out_, "  sequence \"%s\": %zu steps, %.3f s a loop%s, %s%s\n",
                         printable(sequence.name).c_str(), sequence.steps.size(), ms / 1000.0,
                         more.c_str(), loops.c_str(), sequence.smooth ? ", smooth" : "");
        }
        return Outcome::Done;
    }

    // Takes its targets from the command line alone. The words are all checked before the move
    // starts, so a mistake in the last one means that nothing is sent.
    Outcome move() {
        unsigned count = 0;
        std::string message;
        if (!servoCount(nullptr, count, message)) {
            return refuse(message);
        }
        Angles angles;
        for (const std::string& word : o_.arguments) {
            const std::size_t equals = word.find('=');
            unsigned servo = 0, angle = 0;
            // "3=127" splits at index 1 into servo 3 and angle 127. The test for a missing "="
            // must come first: npos + 1 wraps to 0, and the whole word would be parsed as the
            // angle. The limit of 254 keeps 255 from being a target.
            if (equals == std::string::npos ||
                !cli::parseDecimal(std::string_view(word).substr(0, equals), 255, servo) ||
                !cli::parseDecimal(std::string_view(word).substr(equals + 1), 254, angle)) {
                return refuse("\"" + printable(word) +
                              "\": a move takes SERVO=ANGLE, the angle from 0 to 254");
            }
            // Servos count from 0, so with the default of 5 the last one is servo 4.
            if (servo >= count) {
                return refuse("\"" + word + "\": no servo " + std::to_string(servo) + " of " +
                              std::to_string(count) + " (see --servos)");
            }
            // Two targets for one servo are refused rather than letting the later one win.
            for (const ServoAngle& earlier : angles) {
                if (earlier.servo == servo) {
                    return refuse("servo " + std::to_string(servo) + " is named twice");
                }
            }
            angles.push_back({servo, static_cast<std::uint8_t>(angle)});
        }
        // Without --in the time is 0. The empty label goes with a move that has no name in a file.
        return moveTo(std::move(angles), o_.inMs.value_or(0), o_.easing.value_or(Easing::Linear),
                      o_.speed.value_or(kDefaultSpeed), count, "");
    }

    Outcome pose() {
        MotionFile file;
        std::string message;
        unsigned count = 0;
        // The servo count is checked only once the file has loaded, since it depends on the file;
        // the message comes from whichever check failed.
        if (!load(o_.arguments[0], file, message) || !servoCount(&file, count, message)) {
            return refuse(message);
        }
        // Points into the file object, which must stay alive while the pose is used.
        const Pose* pose = file.pose(o_.arguments[1]);
        if (pose == nullptr) {
            return refuse(printable(o_.arguments[0]) + ": no pose \"" + printable(o_.arguments[1]) +
                          "\"");
        }
        // The easing option goes before the file's easing, while the speed is the file's. Passing
        // the file brings in its limits and servo table.
        return moveTo(pose->angles, o_.inMs.value_or(0), o_.easing.value_or(file.easing),
                      file.speed, count, "pose \"" + printable(pose->name) + "\"", &file);
    }

    Outcome playSequence() {
        MotionFile file;
        std::string message;
        unsigned count = 0;
        const std::string& path = o_.arguments[0];
        if (!load(path, file, message)) {
            return refuse(message);
        }
        // A file with controllers is played on several devices only if the caller supplied a way
        // to open them. Otherwise servoCount() below refuses the file and says why.
        const bool several = !file.controllers.empty() && controllers_;
        if (!several && !servoCount(&file, count, message)) {
            return refuse(message);
        }
        const Sequence* sequence = nullptr;
        // A second word names the sequence. Without it the file must have exactly one; with more,
        // the refusal lists their names to choose from.
        if (o_.arguments.size() == 2) {
            sequence = file.sequence(o_.arguments[1]);
            if (sequence == nullptr) {
                return refuse(printable(path) + ": no sequence \"" + printable(o_.arguments[1]) +
                              "\"");
            }
        } else if (file.sequences.size() == 1) {
            sequence = &file.sequences[0];
        } else if (file.sequences.empty()) {
            return refuse(printable(path) + ": no sequences");
        } else {
            std::string names;
            for (const Sequence& s : file.sequences) {
                names += (names.empty() ? "\"" : ", \"") + printable(s.name) + "\"";
            }
            return refuse(printable(path) + ": " + std::to_string(file.sequences.size()) +
                          " sequences (" + names + "): name one");
        }
        if (several) {
            return playControllers(file, *sequence);
        }
        const Nanos framePeriod = period(count);
        plannedRate_ = 1e9 / static_cast<double>(framePeriod);
        // --loop replaces the file's loop count, and 0 there too means until stopped.
        Playback playback(planSequence(file, *sequence), o_.loop.value_or(sequence->loop),
                          framePeriod, count, "sequence \"" + printable(sequence->name) + "\"");
        playback.setLimits(limitsOf(file));
        return playOut(playback);
    }

    // A file's controllers together: each plays its own servos, every step takes the longest
    // time any of them needs, and a frame is one setServos to each controller in the same period,
    // in the file's order (the period is the slowest controller's), so that the servos of a step
    // arrive together across controllers.
    Outcome playControllers(const MotionFile& file, const Sequence& sequence) {
        // The longest period any controller needs becomes the period of all: 10 ms and 25 ms give
        // 25 ms. A given --rate applies to each alike.
        Nanos framePeriod = 0;
        for (const Controller& c : file.controllers) {
            framePeriod = std::max(framePeriod, o_.rate ? periodFromRate(*o_.rate)
                                                : c.usb ? kUsbPeriod
                                                        : serialPeriod(c.servos));
        }
        plannedRate_ = 1e9 / static_cast<double>(framePeriod);
        // Both lists run parallel to the file's controllers: index c means the same controller in
        // all three, and the code below relies on that.
        std::vector<std::unique_ptr<Device>> devices;
        std::vector<std::unique_ptr<Playback>> plays;
        for (unsigned c = 0; c < file.controllers.size(); ++c) {
            const Controller& controller = file.controllers[c];
            devices.push_back(controllers_(controller));
            plays.push_back(std::make_unique<Playback>(
                planSequence(file, sequence, c), o_.loop.value_or(sequence.loop), framePeriod,
                controller.servos,
                "sequence \"" + printable(sequence.name) + "\" on \"" + printable(controller.name) +
                    "\""));
            plays.back()->setLimits(limitsOf(file, c));
            plays.back()->keepLateness(o_.verbose);
        }
        // A stop may have been asked for while the devices were being set up; nothing has been
        // played yet, so there are no speeds to restore.
        if (clock_.stopRequested()) {
            std::fprintf(err_, "%s: stopped by %s before the first frame\n", kProgram,
                         clock_.stopName());
            return Outcome::Stopped;
        }
        // A playback call that returns false means either a refused plan or a device failure. A
        // refusal text, if present, decides for the first; otherwise the stored failure is printed
        // with advice for this very controller.
        const auto failed = [&](std::size_t c) {
            const Playback& play = *plays[c];
            if (!play.refusal().empty()) {
                return refuse(play.refusal());
            }
            std::fprintf(err_, "%s: device failure in %s: %s returned %s%s\n", kProgram,
                         play.where().c_str(), play.failure().operation,
                         describeCode(play.failure().code).c_str(),
                         whatToCheck(play.failure().code, &file.controllers[c]).c_str());
            return Outcome::DeviceFailed;
        };
        // The longest time of each step across controllers, kept apart for the first loop and the
        // later ones. Step times of 400 and 900 on one controller and 600 and 300 on another give
        // 600 and 900.
        std::vector<unsigned> first, later;
        for (std::size_t c = 0; c < plays.size(); ++c) {
            if (!plays[c]->begin(*devices[c])) {
                return failed(c);
            }
            for (const bool laterLoops : {false, true}) {
                std::vector<unsigned>& longest = laterLoops ? later : first;
                const std::vector<unsigned> times = plays[c]->stepTimes(laterLoops);
                // Grows the list to the longer of the two, new entries starting at 0, before the
                // entries are compared.
                longest.resize(std::max(longest.size(), times.size()), 0);
                for (std::size_t j = 0; j < times.size(); ++j) {
                    longest[j] = std::max(longest[j], times[j]);
                }
            }
        }
        // A second pass, because the floors are complete only after every controller has given its
        // times. Planning in the first pass would let the earlier controllers run ahead of a
        // slower later one.
        for (std::size_t c = 0; c < plays.size(); ++c) {
            plays[c]->setStepFloors(first, later);
            if (!plays[c]->plan(plays[c]->targets())) {
                return failed(c);
            }
        }
        // One start time for all. Reading the clock anew for each playback would shift their
        // schedules against each other.
        const Nanos t0 = clock_.now();
        for (const auto& play : plays) {
            play->start(t0);
        }
        const auto restoreAll = [&] {
            bool ok = true;
            for (std::size_t c = 0; c < plays.size(); ++c) {
                // The call stands left of && on purpose: the other way round, one failure would
                // skip the restore on all later controllers.
                ok = plays[c]->restoreSpeeds(*devices[c]) && ok;
            }
            return ok;
        };
        for (;;) {
            Nanos due = 0;
            bool playing = false;
            for (const auto& play : plays) {
                if (!play->done()) {
                    // The earliest due time among the playbacks still running. The flag makes the
                    // first of them set the value, so that the initial 0 never takes part in the
                    // minimum.
                    due = playing ? std::min(due, play->nextDue()) : play->nextDue();
                    playing = true;
                }
            }
            if (!playing) {
                break;
            }
            // On a stop the speeds are still restored, but the result is not looked at: the
            // command ends as Stopped either way.
            if (!clock_.waitUntil(due)) {
                restoreAll();
                std::fprintf(err_, "%s: stopped by %s in %s; the servos hold the last frame sent\n",
                             kProgram, clock_.stopName(), plays[0]->stoppedWhere().c_str());
                return Outcome::Stopped;
            }
            for (std::size_t c = 0; c < plays.size(); ++c) {
                // Only playbacks due by now take a step, in the file's order; done() is asked
                // first, so a finished one is left alone. Each step gets a fresh clock reading,
                // because the sends before it took time.
                if (!plays[c]->done() && plays[c]->nextDue() <= due &&
                    !plays[c]->step(*devices[c], clock_.now())) {
                    return failed(c);
                }
            }
        }
        // --wait: every controller asked until it reports its servos at rest.
        const Nanos waitEnd = clock_.now() + static_cast<Nanos>(o_.waitTimeoutMs) * 1'000'000;
        // One deadline serves all controllers, which are asked in turn: if the first takes 7 of 10
        // s to rest, 3 s are left for the second. Without --wait the loop is skipped.
        for (std::size_t c = 0; o_.wait && c < plays.size(); ++c) {
            for (;;) {
                std::uint8_t atRest = 0;
                const std::uint8_t code = devices[c]->isNotInMotion(&atRest);
                if (code != 0) {
                    // Stored in the playback because failed() reads the failure from there.
                    plays[c]->fail(code, "isNotInMotion");
                    return failed(c);
                }
                if (atRest != 0) {
                    break;
                }
                // Checked after the question, so each controller is asked at least once, even when
                // the deadline has already passed.
                if (clock_.now() >= waitEnd) {
                    restoreAll();
                    std::fprintf(err_,
                                 "%s: the servos were still moving %.3f s after the last frame of "
                                 "%s (see --wait-timeout)\n",
                                 kProgram, o_.waitTimeoutMs / 1000.0, plays[c]->where().c_str());
                    return Outcome::DeviceFailed;
                }
                // Asks again every 20 ms, or sooner if the deadline is nearer, so the wait does
                // not run past it.
                if (!clock_.waitUntil(std::min(waitEnd, clock_.now() + 20'000'000))) {
                    restoreAll();
                    std::fprintf(err_, "%s: stopped by %s waiting for the servos to rest\n",
                                 kProgram, clock_.stopName());
                    return Outcome::Stopped;
                }
            }
        }
        // After a full play a failed restore does count. The first controller with a stored
        // failure is the one reported.
        if (!restoreAll()) {
            for (std::size_t c = 0; c < plays.size(); ++c) {
                if (plays[c]->failure().code != 0) {
                    return failed(c);
                }
            }
        }
        for (std::size_t c = 0; c < plays.size(); ++c) {
            // report() ends the line that this prefix begins, and prints under the same condition.
            if (o_.verbose) {
                std::fprintf(out_,
                             "controller \"%s\": ", printable(file.controllers[c].name).c_str());
            }
            report(*plays[c]);
        }
        return Outcome::Done;
    }

    // Works on a copy in memory and writes the file as the last step, so a failure or a stop
    // before that leaves it as it was.
    Outcome capture() {
        const std::string& path = o_.arguments[0];
        const std::string& name = o_.arguments[1];
        // The name becomes a key in the file and is printed in messages, so it must be one that
        // printable() leaves unchanged.
        if (name.empty() || printable(name) != name) {
            return refuse("a pose name must be UTF-8 text without control characters");
        }
        std::string text, message;
        MotionFile file;
        Document document;
        const ReadResult read = readWhole(path, text, message);
        if (read == ReadResult::Failed) {
            return refuse(message);
        }
        // A missing file is no error here: the capture creates it.
        const bool existing = read == ReadResult::Ok;
        if (existing && !parseMotion(text, file, message)) {
            return refuse(printable(path) + ": " + message + "; not changed");
        }
        unsigned count = 0;
        if (!servoCount(existing ? &file : nullptr, count, message)) {
            return refuse(message);
        }
        if (existing) {
            // Starts from the file's own document, of which only "poses" is changed below; a new
            // file gets just the fields it needs.
            document = file.document;
        } else {
            document = Document::object();
            document["format"] = kFormatName;
            document["version"] = kFormatVersion;
            document["servos"] = count;
        }
        // With --servos 8 and a file of 6 servos, 8 are read from the controller but only 0 to 5
        // go into the pose.
        const unsigned poseServos = existing ? file.servos : count;

        std::vector<std::uint8_t> angles(count, 0), speeds(count, 0);
        // The count fits a byte, since servoCount() allows 127 at most. The speeds come with the
        // same request and are not written to the pose.
        const std::uint8_t code =
            device_.getServos(angles.data(), speeds.data(), static_cast<std::uint8_t>(count));
        if (code != 0) {
            std::fprintf(err_, "%s: device failure reading the servos: getServos returned %s%s%s\n",
                         kProgram, describeCode(code).c_str(), whatToCheck(code).c_str(),
                         fewerServos(code, "getServos", count).c_str());
            return Outcome::DeviceFailed;
        }
        // A stop asked for during the read is obeyed: what was read is not written.
        if (clock_.stopRequested()) {
            std::fprintf(err_, "%s: stopped by %s while reading the servos; %s not written\n",
                         kProgram, clock_.stopName(), printable(path).c_str());
            return Outcome::Stopped;
        }
        Document pose = Document::object();
        std::string summary;
        if (existing && !file.named.empty()) {
            // Named servos are written by name, in their units.
            for (const Servo& servo : file.named) {
                // A channel from count upwards was not read, and using it as an index would run
                // past the end of the angles.
                if (servo.controller != 0 || servo.channel >= count) {
                    continue;
                }
                pose[servo.name] = valueDocument(servo, angles[servo.channel]);
                summary += " " + printable(servo.name) + "=" + pose[servo.name].dump();
            }
        } else {
            for (unsigned servo = 0; servo < poseServos; ++servo) {
                // The keys are the servo numbers as text, because object keys in the document are
                // strings.
                pose[std::to_string(servo)] = angles[servo];
                summary += " " + std::to_string(servo) + "=" + std::to_string(angles[servo]);
            }
        }
        // Replaces a missing "poses", or one that is not an object, before a pose is put into it.
        if (!document.contains("poses") || !document["poses"].is_object()) {
            document["poses"] = Document::object();
        }
        // Must be asked before the assignment, which creates the entry; afterwards the answer
        // would be yes for every name.
        const bool replaced = document["poses"].contains(name);
        document["poses"][name] = std::move(pose);
        // What is written must read back: a target outside the file's limits, or 255, is not.
        MotionFile updated;
        // The parsed result is not used; only whether the check passes matters. The message shows
        // the values read, so the user can see which servo stands outside its limits.
        if (!checkMotion(document, updated, message)) {
            return refuse(printable(path) + ": the servos read" + summary +
                          ", which the file cannot hold: " + message + "; not changed");
        }
        if (!writeWhole(path, motionText(document), message)) {
            return refuse(message);
        }
        std::fprintf(out_, "%s: pose \"%s\" %s:%s\n", printable(path).c_str(),
                     printable(name).c_str(), replaced ? "replaced" : "captured", summary.c_str());
        return Outcome::Done;
    }

    // Writes the file's limits to the controller first and then moves the servos home, if the file
    // has a home.
    Outcome apply() {
        MotionFile file;
        std::string message;
        unsigned count = 0;
        const std::string& path = o_.arguments[0];
        if (!load(path, file, message) || !servoCount(&file, count, message)) {
            return refuse(message);
        }
        for (const Limit& limit : file.limits) {
            // Asked before each servo, so a stop ends the writing between two servos. Limits
            // already written stay written.
            if (clock_.stopRequested()) {
                std::fprintf(err_, "%s: stopped by %s before the limits of servo %u\n", kProgram,
                             clock_.stopName(), limit.servo);
                return Outcome::Stopped;
            }
            const std::uint8_t code = device_.setConfigServo(static_cast<std::uint8_t>(limit.servo),
                                                             limit.min, limit.max);
            if (code != 0) {
                std::fprintf(err_,
                             "%s: device failure writing the limits of servo %u: setConfigServo "
                             "returned %s%s\n",
                             kProgram, limit.servo, describeCode(code).c_str(),
                             whatToCheck(code).c_str());
                return Outcome::DeviceFailed;
            }
        }
        std::fprintf(out_, "%s: limits written for %zu servo%s\n", printable(path).c_str(),
                     file.limits.size(), file.limits.size() == 1 ? "" : "s");
        // A file without home angles is done once its limits are written; no servo is moved.
        if (file.homeAngles.empty()) {
            return Outcome::Done;
        }
        // Home is the pose the file names, or the servos' own home values.
        const std::string home =
            file.home ? "home pose \"" + printable(*file.home) + "\"" : std::string("home");
        const Outcome outcome =
            moveTo(file.homeAngles, o_.inMs.value_or(homeMs(file)), o_.easing.value_or(file.easing),
                   file.speed, count, home, &file);
        // Success is announced only for a completed move; in the other cases playOut() has already
        // printed the reason.
        if (outcome == Outcome::Done) {
            std::fprintf(out_, "%s: at %s\n", printable(path).c_str(), home.c_str());
        }
        return outcome;
    }

    // Writes the version 2 file that plays the same frames, in place of the file.
    Outcome upgrade() {
        MotionFile file;
        std::string message;
        const std::string& path = o_.arguments[0];
        if (!load(path, file, message)) {
            return refuse(message);
        }
        // A file already at the latest version is not rewritten, and that counts as success, so
        // the command can be run twice without harm.
        if (file.version >= kLatestVersion) {
            std::fprintf(out_, "%s: already version %u; not changed\n", printable(path).c_str(),
                         file.version);
            return Outcome::Done;
        }
        const Document upgraded = upgradedDocument(file);
        MotionFile again;
        // The new document goes through the same check as a file being read. Only if it passes is
        // the old file replaced; the parsed result is dropped.
        if (!checkMotion(upgraded, again, message)) {
            return refuse(printable(path) + ": the upgraded file would be refused: " + message +
                          "; not changed");
        }
        if (!writeWhole(path, motionText(upgraded), message)) {
            return refuse(message);
        }
        std::fprintf(out_, "%s: upgraded to version %u\n", printable(path).c_str(), kLatestVersion);
        return Outcome::Done;
    }

    const CliOptions& o_;
    Device& device_;
    Clock& clock_;
    std::FILE* out_;
    std::FILE* err_;
    const ControllerDevices& controllers_;
    // Frames a second, set from the frame period just before a playback and used only in the
    // verbose report.
    double plannedRate_ = 0;
};

} // namespace

Outcome runCommand(const CliOptions& options, Device& device, Clock& clock, std::FILE* out,
                   std::FILE* err, const ControllerDevices& controllers) {
    // The Runner lives for this one call, so nothing carries over from one command to the next.
    return Runner(options, device, clock, out, err, controllers).run();
}

} // namespace kinovex::motion
