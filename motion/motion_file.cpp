#include "motion_file.h"

#include <functional>

namespace kinovex::motion {

namespace {

constexpr unsigned kMaxAngle = 254;

// The message texts, each in one place: other front ends print the same words.
constexpr const char* kNotInteger = "must be an integer";
constexpr const char* kNotString = "must be a string";
constexpr const char* kNotObject = "must be an object";
constexpr const char* kNotArray = "must be an array";
constexpr const char* kUnknownKey = "unknown key";
constexpr const char* kMissing = "missing";

std::string range(unsigned long min, unsigned long max) {
    return "must be from " + std::to_string(min) + " to " + std::to_string(max);
}

std::string nameText(const std::string& name) {
    return "\"" + printable(name) + "\"";
}

// A servo key: a decimal number without leading zeros, small enough to be a servo.
std::optional<unsigned> servoKey(const std::string& key) {
    if (key.empty() || key.size() > 3 || key.find_first_not_of("0123456789") != std::string::npos ||
        (key.size() > 1 && key[0] == '0')) {
        return std::nullopt;
    }
    const unsigned value = static_cast<unsigned>(std::stoul(key));
    if (value >= kMaxFileServos) {
        return std::nullopt;
    }
    return value;
}

// Reads the file in two walks. The first goes through every value in file order and checks what
// can be checked where it stands: its type, its range, the keys of its object. The second checks
// what depends on other parts (the servo count, the poses, the limits), in a fixed order: limits,
// home, poses, sequences. The first fault ends the check.
class Checker {
  public:
    explicit Checker(MotionFile& file) : file_(file) {}

    bool check(const Document& root) {
        if (!root.is_object()) {
            return fail("", "the file must be a JSON object");
        }
        bool sawFormat = false, sawVersion = false, sawServos = false;
        for (const auto& [key, value] : root.items()) {
            bool ok = true;
            if (key == "format") {
                sawFormat = true;
                ok = value.is_string()
                         ? value.get<std::string>() == kFormatName ||
                               fail(key, "must be \"" + std::string(kFormatName) + "\"")
                         : fail(key, kNotString);
            } else if (key == "version") {
                sawVersion = true;
                unsigned version = 0;
                ok = integer(key, value, 0, 1000000, version) &&
                     (version == kFormatVersion ||
                      fail(key, "must be " + std::to_string(kFormatVersion)));
            } else if (key == "servos") {
                sawServos = true;
                ok = integer(key, value, 1, kMaxFileServos, file_.servos);
            } else if (key == "speed") {
                ok = byte(key, value, file_.speed);
            } else if (key == "limits") {
                ok = limits(key, value);
            } else if (key == "home") {
                ok = value.is_string() ? (file_.home = value.get<std::string>(), true)
                                       : fail(key, kNotString);
            } else if (key == "poses") {
                ok = poses(key, value);
            } else if (key == "sequences") {
                ok = sequences(key, value);
            } else {
                ok = fail(printable(key), kUnknownKey);
            }
            if (!ok) {
                return false;
            }
        }
        if (!sawFormat) {
            return fail("format", kMissing);
        }
        if (!sawVersion) {
            return fail("version", kMissing);
        }
        if (!sawServos) {
            return fail("servos", kMissing);
        }
        return crossCheck();
    }

    const Refusal& error() const { return error_; }

  private:
    bool fail(const std::string& path, const std::string& text) {
        error_ = {path, text};
        return false;
    }

    bool integer(const std::string& path, const Document& value, unsigned long min,
                 unsigned long max, unsigned& out) {
        if (!value.is_number_integer()) {
            return fail(path, kNotInteger);
        }
        if (value.is_number_unsigned()
                ? value.get<std::uint64_t>() < min || value.get<std::uint64_t>() > max
                : true /* negative */) {
            return fail(path, range(min, max));
        }
        out = static_cast<unsigned>(value.get<std::uint64_t>());
        return true;
    }
    bool byte(const std::string& path, const Document& value, std::uint8_t& out) {
        unsigned wide = 0;
        if (!integer(path, value, 0, kMaxAngle, wide)) {
            return false;
        }
        out = static_cast<std::uint8_t>(wide);
        return true;
    }
    // Every key of an object through one function; then the keys it must have.
    bool object(const std::string& path, const Document& value,
                const std::function<bool(const std::string& key, const std::string& keyPath,
                                         const Document& member)>& member) {
        if (!value.is_object()) {
            return fail(path, kNotObject);
        }
        for (const auto& [key, item] : value.items()) {
            if (!member(key, joinPath(path, printable(key)), item)) {
                return false;
            }
        }
        return true;
    }
    bool name(const std::string& parent, const std::string& key) {
        if (key.empty()) {
            return fail(parent, "a name must not be empty");
        }
        for (const char c : key) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                return fail(parent, "a name must not contain control characters");
            }
        }
        return true;
    }
    bool angles(const std::string& path, const Document& value, Angles& out) {
        return object(path, value,
                      [&](const std::string& key, const std::string& keyPath, const Document& v) {
                          const std::optional<unsigned> servo = servoKey(key);
                          if (!servo) {
                              return fail(keyPath, "not a servo number");
                          }
                          std::uint8_t angle = 0;
                          if (!byte(keyPath, v, angle)) {
                              return false;
                          }
                          out.push_back({*servo, angle});
                          return true;
                      });
    }

    bool limits(const std::string& path, const Document& value) {
        return object(
            path, value,
            [&](const std::string& key, const std::string& keyPath, const Document& entry) {
                const std::optional<unsigned> servo = servoKey(key);
                if (!servo) {
                    return fail(keyPath, "not a servo number");
                }
                Limit limit{*servo, 0, 0};
                bool sawMin = false, sawMax = false;
                const bool ok =
                    object(keyPath, entry,
                           [&](const std::string& k, const std::string& p, const Document& v) {
                               if (k == "min") {
                                   sawMin = true;
                                   return byte(p, v, limit.min);
                               }
                               if (k == "max") {
                                   sawMax = true;
                                   return byte(p, v, limit.max);
                               }
                               return fail(p, kUnknownKey);
                           });
                if (!ok) {
                    return false;
                }
                if (!sawMin) {
                    return fail(joinPath(keyPath, "min"), kMissing);
                }
                if (!sawMax) {
                    return fail(joinPath(keyPath, "max"), kMissing);
                }
                file_.limits.push_back(limit);
                limitPaths_.push_back(keyPath);
                return true;
            });
    }

    bool poses(const std::string& path, const Document& value) {
        return object(
            path, value,
            [&](const std::string& key, const std::string& keyPath, const Document& entry) {
                if (!name(path, key)) {
                    return false;
                }
                Pose pose{key, {}};
                if (!angles(keyPath, entry, pose.angles)) {
                    return false;
                }
                file_.poseIndex.emplace(pose.name, file_.poses.size());
                file_.poses.push_back(std::move(pose));
                posePaths_.push_back(keyPath);
                return true;
            });
    }

    bool step(const std::string& path, const Document& value, Step& step) {
        bool sawPose = false, sawAngles = false;
        const bool ok =
            object(path, value, [&](const std::string& k, const std::string& p, const Document& v) {
                if (k == "pose") {
                    sawPose = true;
                    return v.is_string() ? (step.pose = v.get<std::string>(), true)
                                         : fail(p, kNotString);
                }
                if (k == "angles") {
                    sawAngles = true;
                    return angles(p, v, step.angles);
                }
                if (k == "in_ms") {
                    return integer(p, v, 0, kMaxDurationMs, step.inMs);
                }
                if (k == "hold_ms") {
                    return integer(p, v, 0, kMaxDurationMs, step.holdMs);
                }
                if (k == "speed") {
                    std::uint8_t speed = 0;
                    return byte(p, v, speed) && (step.speed = speed, true);
                }
                if (k == "easing") {
                    if (!v.is_string()) {
                        return fail(p, kNotString);
                    }
                    const std::optional<Easing> easing = easingFromName(v.get<std::string>());
                    return easing ? (step.easing = *easing, true)
                                  : fail(p, std::string("must be one of ") + easingNames());
                }
                return fail(p, kUnknownKey);
            });
        if (!ok) {
            return false;
        }
        if (sawPose && sawAngles) {
            return fail(path, "has both \"pose\" and \"angles\"");
        }
        if (!sawPose && !sawAngles) {
            return fail(path, "needs \"pose\" or \"angles\"");
        }
        return true;
    }

    bool sequences(const std::string& path, const Document& value) {
        return object(
            path, value,
            [&](const std::string& key, const std::string& keyPath, const Document& entry) {
                if (!name(path, key)) {
                    return false;
                }
                Sequence sequence{key, 1, {}};
                bool sawSteps = false;
                const bool ok =
                    object(keyPath, entry,
                           [&](const std::string& k, const std::string& p, const Document& v) {
                               if (k == "loop") {
                                   return integer(p, v, 0, kMaxLoop, sequence.loop);
                               }
                               if (k == "steps") {
                                   sawSteps = true;
                                   if (!v.is_array()) {
                                       return fail(p, kNotArray);
                                   }
                                   if (v.empty()) {
                                       return fail(p, "must have at least one step");
                                   }
                                   for (std::size_t i = 0; i < v.size(); ++i) {
                                       sequence.steps.emplace_back();
                                       if (!step(indexPath(p, i), v[i], sequence.steps.back())) {
                                           return false;
                                       }
                                   }
                                   return true;
                               }
                               return fail(p, kUnknownKey);
                           });
                if (!ok) {
                    return false;
                }
                if (!sawSteps) {
                    return fail(joinPath(keyPath, "steps"), kMissing);
                }
                file_.sequences.push_back(std::move(sequence));
                sequencePaths_.push_back(keyPath);
                return true;
            });
    }

    // One angle of a pose or a step, against the servo count and the limits.
    bool angleFits(const std::string& path, const ServoAngle& entry) {
        const std::string at = joinPath(path, std::to_string(entry.servo));
        if (entry.servo >= file_.servos) {
            return servoMissing(at, entry.servo);
        }
        const Limit* limit = file_.limit(entry.servo);
        if (limit != nullptr && (entry.angle < limit->min || entry.angle > limit->max)) {
            return fail(at, std::to_string(entry.angle) + " is outside the limits of servo " +
                                std::to_string(entry.servo) + " (" + std::to_string(limit->min) +
                                " to " + std::to_string(limit->max) + ")");
        }
        return true;
    }
    bool servoMissing(const std::string& path, unsigned servo) {
        return fail(path, "no servo " + std::to_string(servo) + " (servos is " +
                              std::to_string(file_.servos) + ")");
    }

    bool crossCheck() {
        for (std::size_t i = 0; i < file_.limits.size(); ++i) {
            const Limit& limit = file_.limits[i];
            if (limit.servo >= file_.servos) {
                return servoMissing(limitPaths_[i], limit.servo);
            }
            if (limit.min > limit.max) {
                return fail(limitPaths_[i], "min " + std::to_string(limit.min) + " is above max " +
                                                std::to_string(limit.max));
            }
        }
        if (file_.home && file_.pose(*file_.home) == nullptr) {
            return fail("home", "no pose " + nameText(*file_.home));
        }
        for (std::size_t i = 0; i < file_.poses.size(); ++i) {
            for (const ServoAngle& entry : file_.poses[i].angles) {
                if (!angleFits(posePaths_[i], entry)) {
                    return false;
                }
            }
        }
        for (std::size_t i = 0; i < file_.sequences.size(); ++i) {
            const Sequence& sequence = file_.sequences[i];
            for (std::size_t j = 0; j < sequence.steps.size(); ++j) {
                const Step& step = sequence.steps[j];
                const std::string path = indexPath(joinPath(sequencePaths_[i], "steps"), j);
                if (step.pose && file_.pose(*step.pose) == nullptr) {
                    return fail(joinPath(path, "pose"), "no pose " + nameText(*step.pose));
                }
                for (const ServoAngle& entry : step.angles) {
                    if (!angleFits(joinPath(path, "angles"), entry)) {
                        return false;
                    }
                }
            }
        }
        return true;
    }

    MotionFile& file_;
    Refusal error_;
    // The paths of what the second walk may name.
    std::vector<std::string> limitPaths_;
    std::vector<std::string> posePaths_;
    std::vector<std::string> sequencePaths_;
};

} // namespace

const Pose* MotionFile::pose(std::string_view name) const {
    const auto found = poseIndex.find(std::string(name));
    return found == poseIndex.end() ? nullptr : &poses[found->second];
}

const Sequence* MotionFile::sequence(std::string_view name) const {
    for (const Sequence& sequence : sequences) {
        if (sequence.name == name) {
            return &sequence;
        }
    }
    return nullptr;
}

const Limit* MotionFile::limit(unsigned servo) const {
    for (const Limit& limit : limits) {
        if (limit.servo == servo) {
            return &limit;
        }
    }
    return nullptr;
}

bool checkMotion(const Document& document, MotionFile& file, Refusal& refusal) {
    MotionFile result;
    Checker checker(result);
    if (!checker.check(document)) {
        refusal = checker.error();
        return false;
    }
    result.document = document;
    file = std::move(result);
    return true;
}

bool parseMotion(std::string_view text, MotionFile& file, Refusal& refusal) {
    Document document;
    return parseJson(text, document, refusal) && checkMotion(document, file, refusal);
}

bool checkMotion(const Document& document, MotionFile& file, std::string& error) {
    Refusal refusal;
    if (checkMotion(document, file, refusal)) {
        return true;
    }
    error = refusal.message();
    return false;
}

bool parseMotion(std::string_view text, MotionFile& file, std::string& error) {
    Refusal refusal;
    if (parseMotion(text, file, refusal)) {
        return true;
    }
    error = refusal.message();
    return false;
}

std::string motionText(const Document& document) {
    return document.dump(2) + "\n";
}

} // namespace kinovex::motion
