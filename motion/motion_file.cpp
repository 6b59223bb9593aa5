/*
 * Turns the JSON text of a motion into a MotionFile, or into a Refusal holding one path and one
 * message. parseMotion() parses the text and passes the document to checkMotion(), which lets a
 * Checker fill a local MotionFile and hands it over only when the whole check has passed. The
 * Checker leaves whatever depends on other keys to its second walk: names are looked up there,
 * angles become raw values, and the moves of named servos are timed. The conversions of Servo
 * between units and raw values serve that walk as well as valueDocument(). upgradedDocument() goes
 * the other way and builds a document of the latest version from a checked file.
 */
#include "motion_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

namespace kinovex::motion {

namespace {

// Also the largest number byte() lets through, so the narrowing to eight bits there loses nothing.
// 255 is refused although it would fit.
constexpr unsigned kMaxAngle = 254;

// The message texts, each in one place: other front ends print the same words.
constexpr const char* kNotInteger = "must be an integer";
// Used wherever get<std::string>() would follow: that call throws on a value of another type, so
// the type is tested first.
constexpr const char* kNotString = "must be a string";
constexpr const char* kNotObject = "must be an object";
constexpr const char* kNotArray = "must be an array";
constexpr const char* kUnknownKey = "unknown key";
constexpr const char* kMissing = "missing";

// Both ends are allowed values, as in integer(), which refuses only what lies outside them.
std::string range(unsigned long min, unsigned long max) {
    return "must be from " + std::to_string(min) + " to " + std::to_string(max);
}

// For names that come from the file: they pass through printable() before they stand in a message.
std::string nameText(const std::string& name) {
    return "\"" + printable(name) + "\"";
}

// A number of the file as a message shows it: integers without a point, others as they round-trip
// closely enough for a person.
std::string numberText(double value) {
    // Large enough for both formats: the first prints at most 15 digits and a sign, the second at
    // most 15 significant digits with sign, point and exponent.
    char text[64];
    // 90.0 becomes "90" and 0.5 becomes "0.5". From 1e15 on whole numbers take the other branch
    // too, which turns to an exponent instead of a long row of digits.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
    } else {
        std::snprintf(text, sizeof text, "%.15g", value);
    }
    // Negative zero equals its own floor and is printed as "-0", so it is put right here.
    return std::string(text) == "-0" ? "0" : text;
}

struct UnitName {
    Unit unit;
    const char* name;
};
// Read in both directions: the checker finds a unit by its name, unitName() finds the name of a
// unit. The message for an unknown unit in namedServos() spells the names out, so a new entry has
// to be added there too.
constexpr UnitName kUnits[] = {{Unit::Raw, "raw"}, {Unit::Deg, "deg"}, {Unit::Us, "us"}};

// A servo key: a decimal number without leading zeros, small enough to be a servo.
std::optional<unsigned> servoKey(const std::string& key) {
    // The digit test refuses signs and spaces, which std::stoul would accept, and the length test
    // keeps std::stoul from throwing on a huge number. Without the rule on zeros, "7" and "07"
    // would be two keys for one servo; "0" itself passes because it has one character.
    if (key.empty() || key.size() > 3 || key.find_first_not_of("0123456789") != std::string::npos ||
        (key.size() > 1 && key[0] == '0')) {
        return std::nullopt;
    }
    const unsigned value = static_cast<unsigned>(std::stoul(key));
    // The bound is a count, so the highest number allowed is one below it.
    if (value >= kMaxFileServos) {
        return std::nullopt;
    }
    return value;
}

// Code points that show nothing, or turn the direction of the text around them: two names that
// differ only in them look the same wherever they are shown ("wave" and "wa\u200Bve").
// Unicode's default-ignorable code points and the bidirectional controls, but for the variation
// selectors U+FE00 to U+FE0F, which pick how an emoji looks.
bool invisible(char32_t c) {
    return c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160 || c == 0x17B4 ||
           c == 0x17B5 || (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 ||
           c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFFB) ||
           (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
           (c >= 0xE0000 && c <= 0xE0FFF);
}

// Reads the file in two walks. The first goes through every value in file order and checks what
// can be checked where it stands: its type, its range, the keys of its object. The second checks
// what depends on other parts (the servo count, the poses, the limits), in a fixed order: limits,
// home, poses, sequences. The first fault ends the check.
class Checker {
  public:
    // The file is filled in place while the check runs and stays half filled after a fault. The
    // caller therefore passes one it can throw away, and keeps it alive as long as the Checker.
    explicit Checker(MotionFile& file) : file_(file) {}

    // Runs both walks in one call, which the pointers in pending_ rely on: they lead into root.
    // After false, error() tells why. A Checker serves one document, since its lists are not
    // cleared.
    bool check(const Document& root) {
        if (!root.is_object()) {
            return fail("", "the file must be a JSON object");
        }
        bool sawFormat = false, sawVersion = false, sawServos = false;
        // What the other keys may hold depends on the version wherever it stands; a version that
        // is not one of ours is named at its place, the keys before it read as the latest.
        version_ = kLatestVersion;
        // Asks contains() first because operator[] on a const object must not be given a missing
        // key. A value such as 1.0 is no unsigned integer, so it does not count as version 1 here
        // and is refused when the loop reaches it.
        if (root.contains("version") && root["version"].is_number_unsigned() &&
            root["version"].get<std::uint64_t>() == 1) {
            version_ = 1;
        }
        file_.version = version_;
        // The default depends on the version; an "easing" key met later in the loop replaces it.
        file_.easing = version_ >= 2 ? Easing::Trapezoid : Easing::Linear;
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
                // The wide range is there for the message: a number up to 1000000 that is no known
                // version gets the text naming the versions, and what lies beyond gets the plain
                // range.
                ok = integer(key, value, 0, 1000000, version) &&
                     ((version >= 1 && version <= kLatestVersion) ||
                      fail(key, "must be 1 or " + std::to_string(kLatestVersion)));
            } else if (key == "servos") {
                sawServos = true;
                // From version 2 on the value may be an object of named servos or still a plain
                // count. In version 1 an object goes to integer() and is refused as not an
                // integer.
                ok = version_ >= 2 && value.is_object()
                         ? namedServos(key, value)
                         : integer(key, value, 1, kMaxFileServos, file_.servos);
            } else if (key == "controllers" && version_ >= 2) {
                // The version stands in the condition, so in a version 1 file this key falls
                // through to the last branch and is refused as unknown. The same holds for
                // "easing" and "home_in_ms".
                ok = controllers(key, value);
            } else if (key == "easing" && version_ >= 2) {
                const std::optional<Easing> easing =
                    value.is_string() ? easingFromName(value.get<std::string>()) : std::nullopt;
                // The comma expression assigns and then yields true, so that storing the value and
                // refusing it fit into one conditional. The same form is used for other keys
                // below.
                ok = !value.is_string() ? fail(key, kNotString)
                     : easing.has_value()
                         ? (file_.easing = *easing, true)
                         : fail(key, std::string("must be one of ") + easingNames());
            } else if (key == "speed") {
                ok = byte(key, value, file_.speed);
            } else if (key == "limits") {
                ok = limits(key, value);
            } else if (key == "home") {
                // Only the name is kept. The poses may stand further down in the file, so
                // crossCheck() looks it up.
                ok = value.is_string() ? (file_.home = value.get<std::string>(), true)
                                       : fail(key, kNotString);
            } else if (key == "home_in_ms" && version_ >= 2) {
                unsigned ms = 0;
                ok = integer(key, value, 0, kMaxDurationMs, ms);
                file_.homeInMs = ms;
            } else if (key == "poses") {
                ok = poses(key, value);
            } else if (key == "sequences") {
                ok = sequences(key, value);
            } else {
                // The key goes through printable() here because, unlike the known keys, it can
                // hold any text.
                ok = fail(printable(key), kUnknownKey);
            }
            if (!ok) {
                return false;
            }
        }
        // Missing keys are looked for after the loop, so a fault inside a value that is present is
        // told first.
        if (!sawFormat) {
            return fail("format", kMissing);
        }
        if (!sawVersion) {
            return fail("version", kMissing);
        }
        if (!sawServos) {
            return fail("servos", kMissing);
        }
        // Done after the loop because "easing" may stand after "sequences". easingGiven stays
        // false for these steps, which lets crossCheck() tell an inherited easing from one written
        // in the step.
        for (Sequence& sequence : file_.sequences) {
            for (Step& step : sequence.steps) {
                if (!step.easingGiven) {
                    step.easing = file_.easing;
                }
            }
        }
        return crossCheck();
    }

    // Says something only after check() has returned false; until then it is as constructed.
    const Refusal& error() const { return error_; }

  private:
    // Returns false on each call, so a check can end in "return fail(...)" or put it behind "||".
    // A second call would replace the first refusal, hence callers stop at once.
    bool fail(const std::string& path, const std::string& text) {
        error_ = {path, text};
        return false;
    }

    bool integer(const std::string& path, const Document& value, unsigned long min,
                 unsigned long max, unsigned& out) {
        // Integers of both signs pass this test; 5.0 does not, since the parser keeps it as a
        // floating-point number.
        if (!value.is_number_integer()) {
            return fail(path, kNotInteger);
        }
        // The parser stores integers from 0 up as unsigned, so one of the signed kind is negative
        // and out of any range used here. The comparison is made in 64 bits before the narrowing
        // below: 4294967297 would otherwise turn into 1 and pass.
        if (value.is_number_unsigned()
                ? value.get<std::uint64_t>() < min || value.get<std::uint64_t>() > max
                : true /* negative */) {
            return fail(path, range(min, max));
        }
        // Reached only for a value in range; after a refusal the caller's variable keeps what it
        // had.
        out = static_cast<unsigned>(value.get<std::uint64_t>());
        return true;
    }
    bool byte(const std::string& path, const Document& value, std::uint8_t& out) {
        unsigned wide = 0;
        // Goes through a wider variable because integer() writes an unsigned; out is not touched
        // when the value is refused.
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
            // The member function gets the key as written, for lookups, and a path with the
            // printable form, for messages. When it returns false it must have called fail(), as
            // nothing is reported here.
            if (!member(key, joinPath(path, printable(key)), item)) {
                return false;
            }
        }
        return true;
    }
    // Checks a name the file gives to a servo, controller, pose or sequence. A refusal carries the
    // path of the object around the name, not of the name itself.
    bool name(const std::string& parent, const std::string& key) {
        if (key.empty()) {
            return fail(parent, "a name must not be empty");
        }
        // The parser has taken the key as UTF-8.
        for (std::size_t i = 0; i < key.size();) {
            const auto lead = static_cast<unsigned char>(key[i]);
            // The lead byte tells how many bytes the character takes: below 0x80 one, below 0xE0
            // two, below 0xF0 three, otherwise four.
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
            // three, 0x07 for four. U+200B is E2 80 8B: 0xE2 gives 2, the next byte makes it 0x80,
            // and the last one 0x200B, which invisible() knows.
            char32_t c = length == 1 ? lead : lead & (0x7F >> length);
            // The second condition keeps the loop inside the string even if a sequence were cut
            // short.
            for (std::size_t j = 1; j < length && i + j < key.size(); ++j) {
                c = (c << 6) | (static_cast<unsigned char>(key[i + j]) & 0x3F);
            }
            i += length;
            // Covers the controls below the space, DEL, and the block from U+0080 to U+009F, which
            // takes two bytes in UTF-8 and so would be missed by a test on single bytes.
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                return fail(parent, "a name must not contain control characters");
            }
            if (invisible(c)) {
                char code[16];
                std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
                return fail(parent, std::string("a name must not contain invisible or "
                                                "text-direction characters (") +
                                        code + ")");
            }
        }
        return true;
    }
    // Version 2 names servos by name or by channel, and takes units: what a key and a value mean
    // is known once the whole file is read, so they wait for the second walk.
    struct Pending {
        std::string path;
        // Leads into the document under check, not into a copy; resolve() reads it before check()
        // returns.
        const Document* value;
        std::function<Angles&()> out; // the pose's or step's angles, found once they stand still
    };
    // Version 1 fills out at once. From version 2 on out stays empty for now and the value is
    // queued with a copy of pendingOut_, so the caller must have set pendingOut_ for this very
    // pose or step before.
    bool angles(const std::string& path, const Document& value, Angles& out) {
        if (version_ >= 2) {
            if (!value.is_object()) {
                return fail(path, kNotObject);
            }
            pending_.push_back({path, &value, pendingOut_});
            return true;
        }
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

    // Refuses here what one entry shows by itself. Whether the servo exists and whether min is
    // above max waits for crossCheck(), as "servos" may not have been read yet.
    bool limits(const std::string& path, const Document& value) {
        return object(
            path, value,
            [&](const std::string& key, const std::string& keyPath, const Document& entry) {
                const std::optional<unsigned> servo = servoKey(key);
                if (!servo) {
                    return fail(keyPath, "not a servo number");
                }
                // The zeros are never kept: an entry without both "min" and "max" is refused
                // below.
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
                // Pushed together with its path, so that entry i of one list belongs to entry i of
                // the other. crossCheckServos() later adds limits without a path, which is why
                // crossCheck() counts by limitPaths_.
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
                const std::size_t index = file_.poses.size();
                // Captures the position the pose will have after the push below. A reference would
                // not do: the pose is still a local variable, and the vector may move its elements
                // as it grows.
                pendingOut_ = [this, index]() -> Angles& { return file_.poses[index].angles; };
                if (!angles(keyPath, entry, pose.angles)) {
                    return false;
                }
                // Has to come before the push: afterwards the size would be one too high and the
                // name would have been moved away.
                file_.poseIndex.emplace(pose.name, file_.poses.size());
                file_.poses.push_back(std::move(pose));
                posePaths_.push_back(keyPath);
                return true;
            });
    }

    // Reads one step into a new Step that sequences() has just appended. The caller sets
    // pendingOut_ first, since "angles" may queue its value.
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
                    // Kept apart from the number because 0 is a valid time: a step with "in_ms" 0
                    // differs from one that leaves the time to be worked out.
                    step.inMsGiven = true;
                    return integer(p, v, 0, kMaxDurationMs, step.inMs);
                }
                if (k == "hold_ms") {
                    return integer(p, v, 0, kMaxDurationMs, step.holdMs);
                }
                if (k == "speed") {
                    std::uint8_t speed = 0;
                    // Read into a local first, so step.speed is assigned only when the value is
                    // good.
                    return byte(p, v, speed) && (step.speed = speed, true);
                }
                if (k == "easing") {
                    if (!v.is_string()) {
                        return fail(p, kNotString);
                    }
                    const std::optional<Easing> easing = easingFromName(v.get<std::string>());
                    step.easingGiven = easing.has_value();
                    return easing ? (step.easing = *easing, true)
                                  : fail(p, std::string("must be one of ") + easingNames());
                }
                return fail(p, kUnknownKey);
            });
        if (!ok) {
            return false;
        }
        // Exactly one of the two must be there. What counts is the key: an empty "angles" object
        // is enough. Tested after the loop because the keys may come in any order.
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
                // Without keys of its own a sequence plays once and is not smooth.
                Sequence sequence{key, 1, {}, false};
                bool sawSteps = false;
                const bool ok =
                    object(keyPath, entry,
                           [&](const std::string& k, const std::string& p, const Document& v) {
                               if (k == "loop") {
                                   return integer(p, v, 0, kMaxLoop, sequence.loop);
                               }
                               if (k == "smooth" && version_ >= 2) {
                                   return v.is_boolean() ? (sequence.smooth = v.get<bool>(), true)
                                                         : fail(p, "must be true or false");
                               }
                               if (k == "steps") {
                                   sawSteps = true;
                                   if (!v.is_array()) {
                                       return fail(p, kNotArray);
                                   }
                                   // An empty list is refused, so an accepted sequence has at
                                   // least one step.
                                   if (v.empty()) {
                                       return fail(p, "must have at least one step");
                                   }
                                   // The place the sequence will take in the file when it is
                                   // pushed after its keys have been read.
                                   const std::size_t index = file_.sequences.size();
                                   for (std::size_t i = 0; i < v.size(); ++i) {
                                       // Copies the two indexes and looks the step up when called.
                                       // By then the sequence has been moved from the local
                                       // variable into the file, so the step's present address
                                       // would be of no use.
                                       pendingOut_ = [this, index, i]() -> Angles& {
                                           return file_.sequences[index].steps[i].angles;
                                       };
                                       // Appended before it is read, so that back() is step i and
                                       // matches the index captured above.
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

    // Takes integers and fractions alike; byte() and integer() are the strict ones.
    bool number(const std::string& path, const Document& value, double& out) {
        if (!value.is_number()) {
            return fail(path, "must be a number");
        }
        out = value.get<double>();
        return true;
    }

    bool controllers(const std::string& path, const Document& value) {
        const bool ok = object(
            path, value,
            [&](const std::string& key, const std::string& keyPath, const Document& entry) {
                if (!name(path, key)) {
                    return false;
                }
                // Filled key by key. The rules that link two keys wait until the whole entry has
                // been read, because "port" may stand before "transport".
                Controller controller;
                controller.name = key;
                bool sawTransport = false, sawServos = false, sawPort = false, sawSerial = false;
                const bool good =
                    object(keyPath, entry,
                           [&](const std::string& k, const std::string& p, const Document& v) {
                               if (k == "transport") {
                                   sawTransport = true;
                                   if (!v.is_string() || (v.get<std::string>() != "usb" &&
                                                          v.get<std::string>() != "uart")) {
                                       return fail(p, "must be \"usb\" or \"uart\"");
                                   }
                                   controller.usb = v.get<std::string>() == "usb";
                                   return true;
                               }
                               if (k == "port") {
                                   sawPort = true;
                                   return integer(p, v, 0, kMaxSerialPort, controller.port);
                               }
                               if (k == "usb_serial") {
                                   sawSerial = true;
                                   return v.is_string()
                                              ? (controller.usbSerial = v.get<std::string>(), true)
                                              : fail(p, kNotString);
                               }
                               if (k == "servos") {
                                   sawServos = true;
                                   return integer(p, v, 1, kMaxFileServos, controller.servos);
                               }
                               return fail(p, kUnknownKey);
                           });
                if (!good) {
                    return false;
                }
                if (!sawTransport) {
                    return fail(joinPath(keyPath, "transport"), kMissing);
                }
                if (!sawServos) {
                    return fail(joinPath(keyPath, "servos"), kMissing);
                }
                // The saw flags matter here, not the values: a port written as its default is
                // refused on a usb controller just as another one is.
                if (sawPort && controller.usb) {
                    return fail(joinPath(keyPath, "port"), "only a uart controller has a port");
                }
                if (sawSerial && !controller.usb) {
                    return fail(joinPath(keyPath, "usb_serial"),
                                "only a usb controller has a serial number");
                }
                // The limit on uart is narrower than the one integer() applied above, and it needs
                // the transport to be known.
                if (!controller.usb && controller.servos > kMaxSerialChannels) {
                    return fail(joinPath(keyPath, "servos"),
                                range(1, kMaxSerialChannels) + " on uart");
                }
                // The position in this list becomes the number by which servos, angles and limits
                // refer to the controller.
                file_.controllers.push_back(std::move(controller));
                return true;
            });
        // Asks ok first, since after a refusal inside the object a second fail() would overwrite
        // the message.
        if (ok && file_.controllers.empty()) {
            return fail(path, "must name at least one controller");
        }
        return ok;
    }

    // A value of a servo in its unit: raw takes bytes, the others numbers within their range.
    bool unitValue(const std::string& path, const Servo& servo, const Document& value,
                   double& out) {
        if (servo.unit == Unit::Raw) {
            std::uint8_t raw = 0;
            if (!byte(path, value, raw)) {
                return false;
            }
            out = raw;
            return true;
        }
        if (!number(path, value, out)) {
            return false;
        }
        // A range may run downwards: with 180 for raw 0 and 0 for raw 254, low is 0 and high is
        // 180. Both ends are allowed.
        const double low = std::min(servo.at0, servo.at254);
        const double high = std::max(servo.at0, servo.at254);
        if (out < low || out > high) {
            return fail(path, "must be from " + numberText(low) + " to " + numberText(high));
        }
        return true;
    }
    // max_speed and max_accel: above 0, at most kMaxRawRate raw units.
    bool rate(const std::string& path, const Servo& servo, const Document& value, double& out) {
        // A raw rate has to be a whole number from 1 up, whereas in deg or us a fraction above 0
        // will do.
        if (servo.unit == Unit::Raw) {
            unsigned whole = 0;
            if (!integer(path, value, 1, static_cast<unsigned long>(kMaxRawRate), whole)) {
                return false;
            }
            out = whole;
            return true;
        }
        if (!number(path, value, out)) {
            return false;
        }
        // Written as a negation so that a value that compares with nothing would be refused too.
        if (!(out > 0)) {
            return fail(path, "must be above 0");
        }
        // Compares in raw units. With a range from 0 to 180 one raw step is 180/254, so a rate of
        // 90 counts as 127. The message turns the bound back into the servo's own unit.
        if (out / servo.unitsPerRaw() > kMaxRawRate) {
            return fail(path, "must be at most " + numberText(kMaxRawRate * servo.unitsPerRaw()));
        }
        return true;
    }
    // Needs both min and max to be set, as it reads them without asking. One caller has just
    // filled them in, the other tests min first, and the two are set and cleared together once a
    // servo has been read.
    std::string limitsText(const Servo& servo) const {
        std::string text = "(" + numberText(*servo.min) + " to " + numberText(*servo.max);
        return servo.unit == Unit::Raw ? text + ")" : text + " " + servo.unitName() + ")";
    }

    // Reads each servo in two stages. The keys come in file order, so a "min" may precede the
    // "unit" and "range" that give it a meaning; such values are collected first and converted
    // after the last key.
    bool namedServos(const std::string& path, const Document& value) {
        const bool ok = object(
            path, value,
            [&](const std::string& key, const std::string& keyPath, const Document& entry) {
                if (!name(path, key)) {
                    return false;
                }
                Servo servo;
                servo.name = key;
                bool sawChannel = false;
                std::optional<std::string> controller;
                // Stays null when the file gives no range, which the checks below tell apart from
                // a range that was read.
                const Document* rangeValue = nullptr;
                // The values that need the unit and its range, in file order.
                std::vector<std::pair<std::string, const Document*>> values;
                const bool good = object(
                    keyPath, entry,
                    [&](const std::string& k, const std::string& p, const Document& v) {
                        if (k == "channel") {
                            sawChannel = true;
                            return integer(p, v, 0, kMaxChannel, servo.channel);
                        }
                        if (k == "controller") {
                            return v.is_string() ? (controller = v.get<std::string>(), true)
                                                 : fail(p, kNotString);
                        }
                        if (k == "unit") {
                            for (const UnitName& unit : kUnits) {
                                // The type is asked first in the condition, so a unit that is no
                                // string matches nothing and ends in the message below.
                                if (v.is_string() && v.get<std::string>() == unit.name) {
                                    servo.unit = unit.unit;
                                    return true;
                                }
                            }
                            return fail(p, "must be one of raw, deg, us");
                        }
                        if (k == "range") {
                            if (!v.is_array() || v.size() != 2 || !v[0].is_number() ||
                                !v[1].is_number()) {
                                return fail(
                                    p, "must be two numbers: what raw 0 and raw 254 stand for");
                            }
                            // Equal ends would make exactRaw() divide by zero.
                            if (v[0].get<double>() == v[1].get<double>()) {
                                return fail(p, "must be two different numbers");
                            }
                            // A span beyond a double would make every limit of the servo none.
                            if (!std::isfinite(v[1].get<double>() - v[0].get<double>())) {
                                return fail(p, "must be two numbers less than 1e308 apart");
                            }
                            rangeValue = &v;
                            return true;
                        }
                        if (k == "min" || k == "max" || k == "home" || k == "max_speed" ||
                            k == "max_accel") {
                            if (!v.is_number()) {
                                return fail(p, "must be a number");
                            }
                            // Only the type is settled here; the pointer leads into the document
                            // and is followed a few steps further down.
                            values.emplace_back(k, &v);
                            return true;
                        }
                        return fail(p, kUnknownKey);
                    });
                if (!good) {
                    return false;
                }
                if (!sawChannel) {
                    return fail(joinPath(keyPath, "channel"), kMissing);
                }
                // Tested after all keys, when the unit is final. A raw servo keeps the ends it was
                // constructed with, the others have none to fall back on.
                if (servo.unit != Unit::Raw && rangeValue == nullptr) {
                    return fail(joinPath(keyPath, "range"), kMissing);
                }
                if (servo.unit == Unit::Raw && rangeValue != nullptr) {
                    return fail(joinPath(keyPath, "range"),
                                "only a servo in deg or us has a range");
                }
                if (rangeValue != nullptr) {
                    servo.at0 = (*rangeValue)[0].get<double>();
                    servo.at254 = (*rangeValue)[1].get<double>();
                }
                // From here on servo holds its unit and both ends of its range, which rate() and
                // unitValue() need.
                for (const auto& [k, v] : values) {
                    const std::string p = joinPath(keyPath, k);
                    double number = 0;
                    const bool isRate = k == "max_speed" || k == "max_accel";
                    if (!(isRate ? rate(p, servo, *v, number) : unitValue(p, servo, *v, number))) {
                        return false;
                    }
                    (k == "min"         ? servo.min
                     : k == "max"       ? servo.max
                     : k == "home"      ? servo.home
                     : k == "max_speed" ? servo.maxSpeed
                                        : servo.maxAccel) = number;
                }
                const double low = std::min(servo.at0, servo.at254);
                const double high = std::max(servo.at0, servo.at254);
                // Compared before missing limits are filled in, so the message shows two numbers
                // that stand in the file. A single limit cannot cross the end filled in for the
                // other, because unitValue() has held it within the range.
                if (servo.min && servo.max && *servo.min > *servo.max) {
                    return fail(keyPath, "min " + numberText(*servo.min) + " is above max " +
                                             numberText(*servo.max));
                }
                // Has to be noted before the next two lines, after which both limits are set in
                // any case. With only "min" written, max becomes the upper end of the range.
                const bool limited = servo.min || servo.max;
                servo.min = servo.min.value_or(low);
                servo.max = servo.max.value_or(high);
                if (servo.home && (*servo.home < *servo.min || *servo.home > *servo.max)) {
                    return fail(joinPath(keyPath, "home"),
                                numberText(*servo.home) + " is outside the limits of " +
                                    printable(servo.name) + " " + limitsText(servo));
                }
                // On a downward range the smaller value has the larger raw number. With 180 to 0,
                // min 45 gives 190.5 and so raw 191, max 135 gives 63.5 and so raw 64; sorted, the
                // raw limits are 64 and 191.
                const std::uint8_t a = servo.toRaw(*servo.min);
                const std::uint8_t b = servo.toRaw(*servo.max);
                servo.rawMin = std::min(a, b);
                servo.rawMax = std::max(a, b);
                if (servo.maxSpeed) {
                    // Turned into raw units once: 90 on a range from 0 to 180 becomes 127. The
                    // value as written stays in servo.maxSpeed.
                    servo.limits.maxSpeed = *servo.maxSpeed / servo.unitsPerRaw();
                }
                if (servo.maxAccel) {
                    servo.limits.maxAccel = *servo.maxAccel / servo.unitsPerRaw();
                }
                if (!limited) {
                    // No min and max: the whole range, but none written to the controller.
                    servo.min.reset();
                    servo.max.reset();
                }
                // Three lists grow together here: entry i of the controllers, of the paths and of
                // file_.named is the same servo. The controller's name is only noted, as
                // "controllers" may stand after "servos".
                servoControllers_.push_back(controller);
                servoPaths_.push_back(keyPath);
                file_.servoIndex.emplace(servo.name, file_.named.size());
                file_.named.push_back(std::move(servo));
                return true;
            });
        if (ok && file_.named.empty()) {
            return fail(path, "must name at least one servo");
        }
        return ok;
    }

    // The second walk's part for version 2's servos and controllers.
    bool crossCheckServos() {
        if (!file_.controllers.empty() && file_.named.empty()) {
            return fail("servos", "must name its servos when the file names controllers");
        }
        // Maps a controller and channel to the position of the servo that took them first. In a
        // file without controllers all servos have the same controller number, so there a channel
        // can be used once in the whole file.
        std::map<std::pair<unsigned, unsigned>, std::size_t> taken;
        unsigned highest = 0;
        for (std::size_t i = 0; i < file_.named.size(); ++i) {
            Servo& servo = file_.named[i];
            const std::string& path = servoPaths_[i];
            const std::optional<std::string>& controller = servoControllers_[i];
            if (file_.controllers.empty()) {
                if (controller) {
                    return fail(joinPath(path, "controller"), "no controller " +
                                                                  nameText(*controller) +
                                                                  " (the file names none)");
                }
            } else {
                if (!controller) {
                    return fail(joinPath(path, "controller"), kMissing);
                }
                const auto found =
                    std::find_if(file_.controllers.begin(), file_.controllers.end(),
                                 [&](const Controller& c) { return c.name == *controller; });
                if (found == file_.controllers.end()) {
                    return fail(joinPath(path, "controller"),
                                "no controller " + nameText(*controller));
                }
                // The distance from the start of the list is the controller's number.
                servo.controller = static_cast<unsigned>(found - file_.controllers.begin());
                // Channels count from 0: a controller with 6 servos has channels 0 to 5.
                if (servo.channel >= found->servos) {
                    return fail(joinPath(path, "channel"),
                                "no channel " + std::to_string(servo.channel) + " on controller " +
                                    nameText(found->name) + " (servos is " +
                                    std::to_string(found->servos) + ")");
                }
            }
            // emplace() leaves an entry that is already there as it is, so on a clash place leads
            // to the earlier servo, which the message names.
            const auto [place, fresh] =
                taken.emplace(std::make_pair(servo.controller, servo.channel), i);
            if (!fresh) {
                return fail(
                    joinPath(path, "channel"),
                    "servo " + nameText(file_.named[place->second].name) + " has channel " +
                        std::to_string(servo.channel) +
                        (file_.controllers.empty()
                             ? ""
                             : " of " + nameText(file_.controllers[servo.controller].name)) +
                        " already");
            }
            highest = std::max(highest, servo.channel);
            // min is set only for servos with a limit of their own, so a servo without one adds
            // nothing to the list.
            if (servo.min) {
                file_.limits.push_back(
                    {servo.channel, servo.rawMin, servo.rawMax, servo.controller});
            }
        }
        if (!file_.named.empty()) {
            // A count, not the number of names: servos on channels 0 and 5 give 6. With
            // controllers it is at least the largest count among them, not their sum.
            file_.servos = highest + 1;
            for (const Controller& c : file_.controllers) {
                file_.servos = std::max(file_.servos, c.servos);
            }
        }
        return true;
    }

    // A pose's or a step's angles of a version 2 file.
    bool resolve(const Pending& pending) {
        // Called now and not earlier: the poses and sequences are all in their final places, so
        // the reference holds while the loop fills it.
        Angles& out = pending.out();
        for (const auto& [key, value] : pending.value->items()) {
            const std::string path = joinPath(pending.path, printable(key));
            // A version 2 file may give its servos as a plain count. Its keys are then servo
            // numbers and its values raw bytes, as in version 1, and crossCheck() holds them
            // against the limits afterwards.
            if (file_.named.empty()) {
                const std::optional<unsigned> servo = servoKey(key);
                if (!servo) {
                    return fail(path, "not a servo number");
                }
                std::uint8_t angle = 0;
                if (!byte(path, value, angle)) {
                    return false;
                }
                out.push_back({*servo, angle});
                continue;
            }
            const Servo* servo = file_.servoNamed(key);
            if (servo == nullptr) {
                return fail(path, "no servo " + nameText(key));
            }
            double number = 0;
            if (!unitValue(path, *servo, value, number)) {
                return false;
            }
            // unitValue() has checked the range of the servo, this checks its narrower limits.
            // Testing min is enough, as max is set whenever min is.
            if (servo->min && (number < *servo->min || number > *servo->max)) {
                return fail(path, numberText(number) + " is outside the limits of " +
                                      printable(servo->name) + " " + limitsText(*servo));
            }
            // Keeps the channel, the raw value and the controller; the name and the unit of the
            // servo are no longer needed.
            out.push_back({servo->channel, servo->toRaw(number), servo->controller});
        }
        return true;
    }

    // The steps whose start is known from the steps before them (in the sequence, and for the
    // first steps of a later loop, from the loop before) are timed here; the rest when the
    // controller has been read.
    bool timeSequence(const Sequence& sequence, const std::string& path) {
        // A file without controllers is timed as if it had one, number 0.
        const std::size_t controllers = std::max<std::size_t>(1, file_.controllers.size());
        std::vector<std::shared_ptr<const ServoTable>> tables;
        std::vector<std::vector<int>> known(controllers);
        for (std::size_t c = 0; c < controllers; ++c) {
            tables.push_back(file_.servoTable(static_cast<unsigned>(c)));
            // -1 marks a servo whose position is not known yet; angles lie between 0 and 254.
            known[c].assign(kMaxFileServos, -1);
        }
        // The second pass times the first steps from where the last ones ended. With steps A and B
        // the first pass knows the move from A to B, the second also the one from B back to A.
        // Further loops would repeat it.
        const unsigned passes = sequence.loop == 1 ? 1 : 2;
        for (unsigned pass = 0; pass < passes; ++pass) {
            for (std::size_t j = 0; j < sequence.steps.size(); ++j) {
                const Step& step = sequence.steps[j];
                const Pose* pose = step.pose ? file_.pose(*step.pose) : nullptr;
                const Angles& angles = pose != nullptr ? pose->angles : step.angles;
                for (std::size_t c = 0; c < controllers; ++c) {
                    // Indexed by channel. A channel the step does not mention but that lies below
                    // its highest one has 0 in both lists, which is no move.
                    std::vector<std::uint8_t> from, to;
                    for (const ServoAngle& entry : angles) {
                        if (entry.controller != c) {
                            continue;
                        }
                        if (from.size() <= entry.servo) {
                            from.resize(entry.servo + 1, 0);
                            to.resize(entry.servo + 1, 0);
                        }
                        const int start = known[c][entry.servo];
                        // With an unknown start the target stands in for it, so the servo has no
                        // distance to cover and cannot cause a refusal here.
                        from[entry.servo] =
                            start < 0 ? entry.angle : static_cast<std::uint8_t>(start);
                        to[entry.servo] = entry.angle;
                    }
                    unsigned ms = 0;
                    std::string error;
                    TimeFault fault = TimeFault::None;
                    const Easing curve = sequence.smooth ? Easing::Trapezoid : step.easing;
                    // A smooth step with a time is checked on its curve, when it is played.
                    if (!(sequence.smooth && step.inMsGiven) &&
                        !moveTime(from, to, curve,
                                  step.inMsGiven ? std::optional<unsigned>(step.inMs)
                                                 : std::nullopt,
                                  tables[c].get(), ms, error, &fault, sequence.smooth)) {
                        // The kind of fault picks the key to blame: a time that is too short
                        // points at "in_ms", a curve that cannot be kept at "easing", anything
                        // else at the step as a whole.
                        const std::string at = indexPath(joinPath(path, "steps"), j);
                        return fail(fault == TimeFault::TooShort     ? joinPath(at, "in_ms")
                                    : fault == TimeFault::CannotKeep ? joinPath(at, "easing")
                                                                     : at,
                                    error);
                    }
                }
                // Updated after the moves of this step have been checked on each controller, so
                // that the next step starts from here. Servos the step leaves out keep their last
                // known angle.
                for (const ServoAngle& entry : angles) {
                    known[entry.controller][entry.servo] = entry.angle;
                }
            }
        }
        return true;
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

    // The order decides which of several faults is told, and later parts build on earlier ones:
    // the servo count comes first, then the angles, then what reads them.
    bool crossCheck() {
        if (version_ >= 2 && !crossCheckServos()) {
            return false;
        }
        const bool named = !file_.named.empty();
        // Looks at limitPaths_ and not at file_.limits, because crossCheckServos() has just put
        // the named servos' own limits into the latter.
        if (named && !limitPaths_.empty()) {
            return fail("limits", "the servos have their own min and max");
        }
        for (std::size_t i = 0; i < limitPaths_.size(); ++i) {
            const Limit& limit = file_.limits[i];
            if (limit.servo >= file_.servos) {
                return servoMissing(limitPaths_[i], limit.servo);
            }
            if (limit.min > limit.max) {
                return fail(limitPaths_[i], "min " + std::to_string(limit.min) + " is above max " +
                                                std::to_string(limit.max));
            }
        }
        // From here on the pose is known to exist; the end of this method follows the pointer
        // without asking again.
        if (file_.home && file_.pose(*file_.home) == nullptr) {
            return fail("home", "no pose " + nameText(*file_.home));
        }
        if (file_.home && std::any_of(file_.named.begin(), file_.named.end(),
                                      [](const Servo& s) { return s.home.has_value(); })) {
            return fail("home", "the servos have their own home: name a pose or give the servos "
                                "a home, not both");
        }
        // Must precede the loops below: until now the angles of a version 2 file are empty, and
        // checking them would find nothing wrong.
        for (const Pending& pending : pending_) {
            if (!resolve(pending)) {
                return false;
            }
        }
        // Angles of named servos have been held against their limits in resolve(), in the servo's
        // own unit.
        for (std::size_t i = 0; i < file_.poses.size() && !named; ++i) {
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
                // Has to be refused before timeSequence(), which would take an unknown pose for a
                // step without one and time its empty angles.
                if (step.pose && file_.pose(*step.pose) == nullptr) {
                    return fail(joinPath(path, "pose"), "no pose " + nameText(*step.pose));
                }
                for (const ServoAngle& entry : step.angles) {
                    if (!named && !angleFits(joinPath(path, "angles"), entry)) {
                        return false;
                    }
                }
                // easingGiven is true only for an easing written in the step itself, so one
                // inherited from the file does not lead to a refusal.
                if (sequence.smooth && step.easingGiven) {
                    return fail(joinPath(path, "easing"), "a smooth sequence takes none");
                }
            }
            if (named && !timeSequence(sequence, sequencePaths_[i])) {
                return false;
            }
        }
        // Copied this late because a version 2 pose has its angles only after resolve().
        if (file_.home) {
            file_.homeAngles = file_.pose(*file_.home)->angles;
        }
        // Adds to homeAngles only when no home pose was named, since having both was refused
        // above. Servos without a home are left out, so the list may cover just some of them.
        for (const Servo& servo : file_.named) {
            if (servo.home) {
                file_.homeAngles.push_back(
                    {servo.channel, servo.toRaw(*servo.home), servo.controller});
            }
        }
        return true;
    }

    MotionFile& file_;
    // Written by fail() alone, and the first call ends the check.
    Refusal error_;
    unsigned version_ = 1;
    std::vector<Pending> pending_;
    // Set by poses() and sequences() before each value that may be queued; angles() copies it into
    // the entry.
    std::function<Angles&()> pendingOut_;
    std::vector<std::optional<std::string>> servoControllers_; // as named by each servo
    std::vector<std::string> servoPaths_;
    // The paths of what the second walk may name.
    std::vector<std::string> limitPaths_;
    std::vector<std::string> posePaths_;
    std::vector<std::string> sequencePaths_;
};

} // namespace

// Returns null for an unknown name. The pointer leads into the file's own list and lasts only as
// long as that list is neither changed nor moved away. The index holds positions, so it stays
// right when the file is moved.
const Pose* MotionFile::pose(std::string_view name) const {
    const auto found = poseIndex.find(std::string(name));
    return found == poseIndex.end() ? nullptr : &poses[found->second];
}

// Searches the list in file order, as there is no index for sequences; null when no name matches.
const Sequence* MotionFile::sequence(std::string_view name) const {
    for (const Sequence& sequence : sequences) {
        if (sequence.name == name) {
            return &sequence;
        }
    }
    return nullptr;
}

// Compares the servo number and not the controller, so in a file with several controllers it gives
// the first limit for that channel, whichever controller it belongs to.
const Limit* MotionFile::limit(unsigned servo) const {
    for (const Limit& limit : limits) {
        if (limit.servo == servo) {
            return &limit;
        }
    }
    return nullptr;
}

const char* unitName(Unit unit) {
    for (const UnitName& entry : kUnits) {
        if (entry.unit == unit) {
            return entry.name;
        }
    }
    // Reached only by a Unit that the table lacks.
    return "raw";
}

const char* Servo::unitName() const {
    // The namespace is needed: inside the class the plain name would find this member, which takes
    // no argument.
    return motion::unitName(unit);
}

// Neither rounded nor held to 0 to 254. With 500 and 2500 as the two ends, 1500 gives 1000 * 254 /
// 2000 = 127. The sign of the divisor makes downward ranges work; the two ends must differ.
double Servo::exactRaw(double value) const {
    return (value - at0) * 254.0 / (at254 - at0);
}

std::uint8_t Servo::toRaw(double value) const {
    // Clamped before the cast, because converting a floating-point number that does not fit the
    // integer type is undefined.
    const double raw = std::clamp(exactRaw(value), 0.0, 254.0);
    // Halves go up: 63.5 becomes 64.
    return static_cast<std::uint8_t>(std::floor(raw + 0.5));
}

// Taken as an absolute value, so a rate divided by it stays positive on a downward range as well.
double Servo::unitsPerRaw() const {
    return std::fabs(at254 - at0) / 254.0;
}

// Looks for the shortest decimal number that toRaw() turns back into the same raw value. On a
// range from 0 to 180, raw 100 is exactly 70.866..., and 71 gives 100.19, which rounds to 100, so
// 71 is returned.
double Servo::fromRaw(std::uint8_t raw) const {
    const double exact = at0 + raw * (at254 - at0) / 254.0;
    for (int decimals = 0; decimals <= 6; ++decimals) {
        const double scale = std::pow(10.0, decimals);
        double value = std::round(exact * scale) / scale;
        // Rounding may step over a limit. With a range from 0 to 180 and min 45.4, raw 64 rounds
        // to 45, below the limit; the clamp makes it 45.4, which is still raw 64.
        if (min && max) {
            value = std::clamp(value, *min, *max);
        }
        if (toRaw(value) == raw && (!min || (value >= *min && value <= *max))) {
            return value;
        }
    }
    // Reached when six decimals are not enough, or when the raw value lies outside the servo's
    // limits, so that no clamped value converts back to it.
    return exact;
}

Document valueDocument(const Servo& servo, std::uint8_t raw) {
    const double value = servo.fromRaw(raw);
    // A whole number is stored as an integer, 90 and not 90.0. The checker needs this for raw
    // servos, as byte() refuses a floating-point number. The bound keeps the cast within 64 bits.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

const Servo* MotionFile::servoNamed(std::string_view name) const {
    const auto found = servoIndex.find(std::string(name));
    return found == servoIndex.end() ? nullptr : &named[found->second];
}

// Null for a file without named servos. Otherwise the table is indexed by channel and reaches to
// the highest one named on this controller; channels between that have no name keep a default
// entry. A controller without servos gets an empty table.
std::shared_ptr<const ServoTable> MotionFile::servoTable(unsigned controller) const {
    if (named.empty()) {
        return nullptr;
    }
    auto table = std::make_shared<ServoTable>();
    for (const Servo& servo : named) {
        if (servo.controller != controller) {
            continue;
        }
        if (table->size() <= servo.channel) {
            table->resize(servo.channel + 1);
        }
        // The reference is taken after the resize, which may move the entries.
        ServoInfo& info = (*table)[servo.channel];
        info.name = printable(servo.name);
        info.unit = servo.unitName();
        info.unitsPerRaw = servo.unitsPerRaw();
        info.limits = servo.limits;
    }
    return table;
}

bool checkMotion(const Document& document, MotionFile& file, Refusal& refusal) {
    // Filled instead of the caller's file, so after a refusal that one is unchanged. In the same
    // way refusal is written only on failure.
    MotionFile result;
    Checker checker(result);
    if (!checker.check(document)) {
        refusal = checker.error();
        return false;
    }
    // A copy of the document stays with the file; upgradedDocument() starts from it.
    result.document = document;
    file = std::move(result);
    return true;
}

bool parseMotion(std::string_view text, MotionFile& file, Refusal& refusal) {
    Document document;
    // checkMotion() runs only when parsing has succeeded; otherwise the refusal is the one from
    // parseJson().
    return parseJson(text, document, refusal) && checkMotion(document, file, refusal);
}

// For callers that want the refusal as one text; error is left alone on success.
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

// An empty text means there is no objection. The refusal depends on controllers being named at
// all, so a file that names a single one gets it too.
std::string oneDeviceRefusal(const MotionFile& file) {
    if (file.controllers.empty()) {
        return "";
    }
    std::string names;
    for (const Controller& c : file.controllers) {
        // The first name opens with a quote, later ones with a comma before it, which gives "a",
        // "b" without a separator at the end.
        names += (names.empty() ? "\"" : ", \"") + printable(c.name) + "\"";
    }
    return "the file names its controllers (" + names +
           "): one device cannot play it, since each controller has its own servos; "
           "kinovex-motion play drives them all";
}

std::string motionText(const Document& document) {
    // Indents by two spaces and ends with a line break.
    return document.dump(2) + "\n";
}

// Expects a file that has passed the check, since it relies on its version, servo count and limits
// as well as on its document.
Document upgradedDocument(const MotionFile& file) {
    if (file.version >= 2) {
        return file.document;
    }
    Document servos = Document::object();
    for (unsigned channel = 0; channel < file.servos; ++channel) {
        Document servo = Document::object();
        servo["channel"] = channel;
        // Limits that version 1 keeps in a list of their own move into the servo they belong to. A
        // servo without limits gets neither key.
        if (const Limit* limit = file.limit(channel)) {
            servo["min"] = limit->min;
            servo["max"] = limit->max;
        }
        // The name is the old number, "0", "1" and so on, so the keys in the poses and steps,
        // copied unchanged below, find their servo by name.
        servos[std::to_string(channel)] = std::move(servo);
    }
    Document upgraded = Document::object();
    for (const auto& [key, value] : file.document.items()) {
        if (key == "version") {
            upgraded["version"] = kLatestVersion;
            // The first version's steps and moves are linear unless they say otherwise.
            upgraded["easing"] = easingName(Easing::Linear);
        } else if (key == "servos") {
            // Takes the place of the plain count. "limits" is dropped below, because a file with
            // named servos must not have it.
            upgraded["servos"] = servos;
        } else if (key != "limits") {
            // Cannot overwrite the easing set above: a version 1 file with such a key at the top
            // has been refused as having an unknown key.
            upgraded[key] = value;
        }
    }
    return upgraded;
}

} // namespace kinovex::motion
