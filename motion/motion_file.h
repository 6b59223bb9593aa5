// The motion file: poses, sequences, limits and a home pose for a controller's servos, checked
// whole before anything uses it. docs/motion.md states the rules; docs/motion.schema.json says the
// same as a JSON Schema.
#ifndef KINOVEX_MOTION_MOTION_FILE_H
#define KINOVEX_MOTION_MOTION_FILE_H

#include "json_text.h"
#include "planner.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kinovex::motion {

constexpr unsigned kMaxFileServos = 127; // the USB transport's count; serial carries 31
constexpr unsigned kMaxLoop = 1000000;
constexpr std::uint8_t kDefaultSpeed = 254;
constexpr const char* kFormatName = "kinovex-motion";
// The version a new file is made with (capture); kLatestVersion is read too.
constexpr unsigned kFormatVersion = 1;
constexpr unsigned kLatestVersion = 2;
constexpr unsigned kMaxChannel = kMaxFileServos - 1;
constexpr unsigned kMaxSerialPort = 15;
constexpr unsigned kMaxSerialChannels = 31;
// A version 2 servo's max_speed and max_accel, in raw units a second (squared), at most.
constexpr double kMaxRawRate = 1000000;

// servo is the channel on its controller: the index into a frame. controller is the index into
// MotionFile::controllers (0 when the file names none).
struct ServoAngle {
    unsigned servo;
    std::uint8_t angle;
    unsigned controller = 0;
};
// In file order.
using Angles = std::vector<ServoAngle>;

struct Limit {
    unsigned servo;
    std::uint8_t min;
    std::uint8_t max;
    unsigned controller = 0;
};

enum class Unit { Raw, Deg, Us };

// A controller that a version 2 file names.
struct Controller {
    std::string name;
    bool usb = true;
    unsigned port = 0;                    // the serial port index, for a uart controller
    std::optional<std::string> usbSerial; // the USB serial number pattern
    unsigned servos = 0;                  // the controller's servo count: every frame's
};

// A named servo of a version 2 file. Values in its unit; what they are in raw, the frames' bytes,
// beside them.
struct Servo {
    std::string name;
    unsigned channel = 0;
    unsigned controller = 0;
    Unit unit = Unit::Raw;
    double at0 = 0;     // the value raw 0 stands for
    double at254 = 254; // and raw 254; below at0 for a reversed servo
    std::optional<double> min, max, home, maxSpeed, maxAccel;
    std::uint8_t rawMin = 0, rawMax = 254; // the limits in raw (min above max when reversed is
                                           // put right: rawMin <= rawMax)
    ServoLimits limits;                    // max_speed and max_accel in raw

    const char* unitName() const;
    // The value as raw, before rounding: (value - at0) * 254 / (at254 - at0).
    double exactRaw(double value) const;
    // The byte a value is sent as: exactRaw rounded to the nearest, a half away from zero.
    std::uint8_t toRaw(double value) const;
    // The size of one raw step in the unit.
    double unitsPerRaw() const;
    // A value that is sent as raw: the one with the fewest decimals (up to 6) within min and max,
    // else the exact one (which the check then refuses).
    double fromRaw(std::uint8_t raw) const;
};

// A servo's value for a document: an integer where it is whole.
Document valueDocument(const Servo& servo, std::uint8_t raw);

const char* unitName(Unit unit);

struct Pose {
    std::string name;
    Angles angles;
};

struct Step {
    std::optional<std::string> pose; // a pose's name, or else the angles below
    Angles angles;
    unsigned inMs = 0;
    unsigned holdMs = 0;
    Easing easing = Easing::Linear; // the file's default (MotionFile::easing) when not given
    std::optional<std::uint8_t> speed;
    bool inMsGiven = false; // else the least time the limits allow (0 without limits)
    bool easingGiven = false;
};

struct Sequence {
    std::string name;
    unsigned loop = 1; // 0: until stopped
    std::vector<Step> steps;
    bool smooth = false; // through its poses without stopping
};

struct MotionFile {
    unsigned version = 1;
    // The servo count of a frame: the file's count, or one more than its highest channel; with
    // controllers, the largest controller's count (each controller's own is in controllers).
    unsigned servos = 0;
    std::uint8_t speed = kDefaultSpeed;
    std::vector<Limit> limits;
    std::optional<std::string> home;
    std::vector<Pose> poses;
    std::vector<Sequence> sequences;
    // Version 2: the named servos (empty when servos is a count) and the controllers (empty
    // when the file drives the one chosen on the command line).
    std::vector<Servo> named;
    std::vector<Controller> controllers;
    // Where apply goes: the home pose's angles, or the servos' own home values.
    Angles homeAngles;
    // Version 2: how long apply takes home when its caller gives no time (home_in_ms).
    std::optional<unsigned> homeInMs;
    // The curve of a step, pose or move that names none: linear in version 1, trapezoid after.
    Easing easing = Easing::Linear;
    // The file as read, keys in file order: what a change is made to before it is written back.
    Document document;
    // Each pose's place in poses, by name; made by the check.
    std::unordered_map<std::string, std::size_t> poseIndex;
    // Each named servo's place in named, by name; made by the check.
    std::unordered_map<std::string, std::size_t> servoIndex;

    // A name lookup (the poses are indexed: a file may hold many poses and many steps).
    const Pose* pose(std::string_view name) const;
    const Sequence* sequence(std::string_view name) const;
    const Limit* limit(unsigned servo) const;
    const Servo* servoNamed(std::string_view name) const;
    // The servos of one controller by channel, for the planner and its messages; null when the
    // file has no named servos.
    std::shared_ptr<const ServoTable> servoTable(unsigned controller = 0) const;
};

// Checks a whole motion file. False with one message naming the place: "line L, column C: ..."
// for JSON syntax, "PATH: ..." for the rest (e.g. sequences.hello.steps[2].pose: no pose "wav").
bool parseMotion(std::string_view text, MotionFile& file, std::string& error);
// The same rules for a document already parsed.
bool checkMotion(const Document& document, MotionFile& file, std::string& error);
// The same, with the place and the fault apart.
bool parseMotion(std::string_view text, MotionFile& file, Refusal& refusal);
bool checkMotion(const Document& document, MotionFile& file, Refusal& refusal);

// The text that is written for a document: two-space indents, a final newline.
std::string motionText(const Document& document);

// A file that names its controllers drives each by its own transport and port, so a play, a move
// to a pose, an apply or a capture on one device would send every controller's channels to that
// one: the refusal of such a file for the front ends that have one device (the C interface, the
// panel); "" for a file that names none.
std::string oneDeviceRefusal(const MotionFile& file);

// The version 2 document that plays the same frames as a version 1 file: its servos named by
// their channels, its limits theirs, linear written where a step relied on the old default.
Document upgradedDocument(const MotionFile& file);

} // namespace kinovex::motion

#endif
