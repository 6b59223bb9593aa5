// The motion file: poses, sequences, limits and a home pose for a controller's servos, checked
// whole before anything uses it. docs/motion.md states the rules; docs/motion.schema.json says the
// same as a JSON Schema.
#ifndef KINOVEX_MOTION_MOTION_FILE_H
#define KINOVEX_MOTION_MOTION_FILE_H

#include "json_text.h"
#include "planner.h"

#include <cstdint>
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
constexpr unsigned kFormatVersion = 1;

struct ServoAngle {
    unsigned servo;
    std::uint8_t angle;
};
// In file order.
using Angles = std::vector<ServoAngle>;

struct Limit {
    unsigned servo;
    std::uint8_t min;
    std::uint8_t max;
};

struct Pose {
    std::string name;
    Angles angles;
};

struct Step {
    std::optional<std::string> pose; // a pose's name, or else the angles below
    Angles angles;
    unsigned inMs = 0;
    unsigned holdMs = 0;
    Easing easing = Easing::Linear;
    std::optional<std::uint8_t> speed;
};

struct Sequence {
    std::string name;
    unsigned loop = 1; // 0: until stopped
    std::vector<Step> steps;
};

struct MotionFile {
    unsigned servos = 0;
    std::uint8_t speed = kDefaultSpeed;
    std::vector<Limit> limits;
    std::optional<std::string> home;
    std::vector<Pose> poses;
    std::vector<Sequence> sequences;
    // The file as read, keys in file order: what a change is made to before it is written back.
    Document document;
    // Each pose's place in poses, by name; made by the check.
    std::unordered_map<std::string, std::size_t> poseIndex;

    // A name lookup (the poses are indexed: a file may hold many poses and many steps).
    const Pose* pose(std::string_view name) const;
    const Sequence* sequence(std::string_view name) const;
    const Limit* limit(unsigned servo) const;
};

// Checks a whole motion file. False with one message naming the place: "line L, column C: ..."
// for JSON syntax, "PATH: ..." for the rest (e.g. sequences.hello.steps[1].pose: no pose "wav").
bool parseMotion(std::string_view text, MotionFile& file, std::string& error);
// The same rules for a document already parsed.
bool checkMotion(const Document& document, MotionFile& file, std::string& error);
// The same, with the place and the fault apart.
bool parseMotion(std::string_view text, MotionFile& file, Refusal& refusal);
bool checkMotion(const Document& document, MotionFile& file, Refusal& refusal);

// The text that is written for a document: two-space indents, a final newline.
std::string motionText(const Document& document);

} // namespace kinovex::motion

#endif
