// libkinovex-motion: the C interface (kinovex_motion.h) over the motion core. It converts
// and nothing more: the file's rules, the planner and the player are the core's, so that a
// program in another language reads, plans and plays exactly as kinovex-motion does.
#include "kinovex_motion.h"

#include "device.h"
#include "json_text.h"
#include "motion_file.h"
#include "planner.h"
#include "playback.h"
#include "player.h"
#include "usb_session_device.h"
#include "whole_file.h"

#include <KinovexLib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <timeapi.h>
#endif

using namespace kinovex::motion;

// What a failed call hands to the C side, which sees only a pointer to it, reads it through the
// kinovex_motion_error_ accessors and gives it back to kinovex_motion_error_free. It is filled in
// one place, hand.
struct kinovex_motion_error {
    int status = KINOVEX_MOTION_OK;
    std::string message;
    // The place at fault, apart from the text: a path inside the motion file for a refusal, or the
    // part of a play for a device failure. Empty when the fault has no place.
    std::string where;
    std::string text;
    std::string path;
    // The number the failed device call gave, 0 when no call failed. A caller's own device may
    // give numbers no byte holds, such as 300 or -5, hence an int.
    int deviceCode = 0;
    std::string operation;
};

// A motion as the C side holds it. The file and its text describe the same document, so they have
// to be replaced together: commit does so for a change, and load and parse fill both before the
// motion is handed out.
struct kinovex_motion {
    MotionFile file;
    std::string text; // what save writes, made at every change
};

// The steps of a sequence being built. They belong to no motion and are not checked against one
// until kinovex_motion_set_sequence puts them into a file, so a step may name a pose that does not
// exist yet.
struct kinovex_motion_steps {
    // A JSON array in the file's own form, so that set_sequence can put it into the document as it
    // stands.
    Document steps = Document::array();
    // The first servo a step names twice, by step (an object keeps only the last).
    std::vector<std::optional<std::string>> twice;
};

// The settings of a plan or a play. The defaults here are also what a null options pointer means
// (optionsOf). The setters check each value alone; what depends on two of them, such as the servo
// count and the transport, is checked when a plan or a play starts.
struct kinovex_motion_options {
    int transport = KINOVEX_MOTION_USB;
    // 0 leaves the count to the file, or to the default for a move without one (frameServos).
    unsigned servos = 0;
    // Frames per second; 0 leaves the period to the transport (framePeriod).
    double rate = 0;
    unsigned durationMs = 0;
    bool durationGiven = false; // else a file's limits set the least time (0 without them)
    Easing easing = Easing::Linear;
    bool easingGiven = false; // else the file's curve (linear in version 1)
    std::uint8_t speed = kDefaultSpeed;
    // -1 keeps the sequence's own count, 0 loops until stopped, and a positive number is the count
    // itself.
    long loop = -1;
    // The caller keeps the int this points to, which has to live for as long as a play may read
    // it.
    const volatile int* stopFlag = nullptr;
    int (*stop)(void*) = nullptr;
    void* stopContext = nullptr;
    void (*progress)(void*, const kinovex_motion_frame_info*) = nullptr;
    void* progressContext = nullptr;
    std::int64_t (*clockNow)(void*) = nullptr;
    void (*clockWait)(void*, std::int64_t) = nullptr;
    void* clockContext = nullptr;
    bool wait = false;
    unsigned waitTimeoutMs = 10000;
};

// A finished plan as parallel arrays. Recorder adds one entry a frame to each of times, loops,
// steps and speeds, and a block of servos bytes to angles, so index i means the same frame in all
// of them.
struct kinovex_motion_frames {
    unsigned servos = 0;
    std::vector<Nanos> times;
    std::vector<unsigned char> angles; // servos a frame
    std::vector<unsigned> loops;
    std::vector<unsigned> steps;
    std::vector<unsigned char> speeds;
};

// What a play did. It is filled after stopped and failed plays too, so that the frames sent before
// the end can be read.
struct kinovex_motion_outcome {
    unsigned frames = 0;
    bool stopped = false;
    std::string where;
    Nanos largest = 0;
    Nanos median = 0;
    Nanos p99 = 0;
    unsigned skipped = 0;
};

namespace {

// The most servos one frame may have on each transport; frameServos refuses a larger count before
// anything is sent.
constexpr unsigned kMaxSerialFrame = 31;
constexpr unsigned kMaxUsbFrame = 127;
constexpr unsigned kDefaultMoveServos = 5;
// 67,108,864 bytes. A plan is held in memory whole, and a sequence with many loops could otherwise
// grow without a useful bound.
constexpr unsigned long long kMaxPlanBytes = 64ull << 20;
constexpr unsigned long kMaxLoopOption = 1000000;
// The longest a stop waits to be seen while a frame is awaited.
constexpr Nanos kStopCheck = 10'000'000;

// A failure, to be handed back (or dropped, when the caller passed no place for it).
struct Failure {
    // The functions below fill this by position in braces, so the order of the members matters: a
    // new one belongs at the end, with a default.
    int status;
    std::string where;
    std::string text;
    std::string path = {};
    std::string message = {}; // when not "PATH: WHERE: TEXT"
    int deviceCode = 0;
    std::string operation = {};
};

// Turns a failure into an error object when the caller gave a place for one, and returns the
// status either way, so that a function can end with "return hand(...)". If the object cannot be
// made, the place gets null and the status still tells the failure.
int hand(kinovex_motion_error** error, Failure failure) {
    if (error == nullptr) {
        return failure.status;
    }
    // The nothrow form and the catch below keep a lack of memory while reporting from replacing
    // the failure being reported.
    kinovex_motion_error* made = new (std::nothrow) kinovex_motion_error;
    if (made != nullptr) {
        try {
            made->status = failure.status;
            // Builds the message from its parts unless the caller wrote one. Path "a.json", where
            // "speed" and text "too large" give "a.json: speed: too large"; an empty where or path
            // is left out together with its colon.
            if (failure.message.empty()) {
                failure.message =
                    failure.where.empty() ? failure.text : failure.where + ": " + failure.text;
                if (!failure.path.empty()) {
                    failure.message = failure.path + ": " + failure.message;
                }
            }
            made->message = std::move(failure.message);
            made->where = std::move(failure.where);
            made->text = std::move(failure.text);
            made->path = std::move(failure.path);
            made->deviceCode = failure.deviceCode;
            made->operation = std::move(failure.operation);
        } catch (...) {
            // A string could not be built: an object with half its texts would mislead, so none is
            // handed back.
            delete made;
            made = nullptr;
        }
    }
    *error = made;
    return failure.status;
}

// REFUSED is for content that breaks a rule of the file, the frame or the plan; badArgument is for
// a call made wrongly, such as one with a null pointer.
int refuse(kinovex_motion_error** error, std::string where, std::string text) {
    return hand(error, {KINOVEX_MOTION_REFUSED, std::move(where), std::move(text)});
}

int badArgument(kinovex_motion_error** error, std::string text) {
    return hand(error, {KINOVEX_MOTION_BAD_ARGUMENT, "", std::move(text)});
}

int notFound(kinovex_motion_error** error, std::string text) {
    return hand(error, {KINOVEX_MOTION_NOT_FOUND, "", std::move(text)});
}

// Runs body, which returns a status, with no exception leaving: the C side cannot take one.
int guarded(kinovex_motion_error** error, const std::function<int()>& body) {
    // Cleared before the body runs, so that after a success the caller finds null and not what the
    // variable held before. The old value is not read or freed, so an earlier error has to be
    // freed before its variable is used again.
    if (error != nullptr) {
        *error = nullptr;
    }
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return hand(error, {KINOVEX_MOTION_NO_MEMORY, "", "out of memory"});
    } catch (const std::exception& e) {
        // Other exceptions share the out-of-memory status; their own text is what tells them
        // apart.
        return hand(error, {KINOVEX_MOTION_NO_MEMORY, "", e.what()});
    } catch (...) {
        return hand(error, {KINOVEX_MOTION_NO_MEMORY, "", "unexpected failure"});
    }
}

std::string quoted(const std::string& name) {
    return "\"" + printable(name) + "\"";
}

// Whether name can be written: the writer refuses text that is not UTF-8.
bool utf8(const std::string& name) {
    // The JSON library's dump is strict by default and throws type_error on a byte sequence that
    // is not UTF-8, a lone byte 0xFF for example. Writing the name alone therefore tests it by the
    // writer's own rule.
    try {
        (void)Document(name).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

// Checks document whole and makes it the motion's; on refusal the motion is untouched.
int commit(kinovex_motion* motion, const Document& document, kinovex_motion_error** error,
           const std::string& readNote = {}) {
    // The document is checked into a separate MotionFile, and its text is made before the motion
    // is touched. A refusal or an exception in either step leaves the motion with its old file and
    // text, still matching.
    MotionFile checked;
    Refusal refusal;
    if (!checkMotion(document, checked, refusal)) {
        // readNote lets kinovex_motion_capture add the angles it read to the refusal, which would
        // be lost otherwise.
        return refuse(error, refusal.where, refusal.text + readNote);
    }
    std::string text;
    try {
        text = motionText(checked.document);
    } catch (const nlohmann::json::type_error&) {
        return refuse(error, "", "a name must be UTF-8 text"); // the writer takes nothing else
    }
    // Everything that can be refused is behind us; both members are now replaced together.
    // Pointers the accessors gave out before, such as names and the text, end here.
    motion->file = std::move(checked);
    motion->text = std::move(text);
    return KINOVEX_MOTION_OK;
}

// The angles of a pose or a step as the file writes them; the first servo named twice, if any.
Document anglesObject(const unsigned* servos, const unsigned* angles, std::size_t count,
                      std::optional<unsigned>& twice) {
    Document object = Document::object();
    for (std::size_t i = 0; i < count; ++i) {
        // JSON keys are text, so servo 2 becomes "2". For servos 2, 2 with angles 10, 20 the
        // object ends as {"2": 20} and twice is 2; without twice the lost 10 would go unnoticed.
        const std::string key = std::to_string(servos[i]);
        if (object.contains(key) && !twice) {
            twice = servos[i];
        }
        object[key] = angles[i];
    }
    return object;
}

// Has to run before the name is used as a key or in a message, since a std::string cannot be made
// from null. where is the collection, so that a refusal points into the file.
int nameCheck(kinovex_motion_error** error, const char* name, const std::string& where) {
    if (name == nullptr) {
        return badArgument(error, "a name must not be null");
    }
    if (!utf8(name)) {
        return refuse(error, where, "a name must be UTF-8 text");
    }
    return KINOVEX_MOTION_OK;
}

// --- devices -------------------------------------------------------------------------------------

// The controller through libkinovexWin's public operations, on the transport the program chose.
class LibraryOperations : public Device {
  public:
    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        // The :: is needed in each of these members: the bare name would find the member itself
        // and recurse.
        return ::getServos(angles, speeds, count);
    }
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        return ::setServos(angles, speeds, count);
    }
    std::uint8_t setConfigServo(std::uint8_t servo, std::uint8_t min, std::uint8_t max) override {
        return ::setConfigServo(servo, min, max);
    }
    std::uint8_t getConfigServo(std::uint8_t servo, std::uint8_t* min, std::uint8_t* max) override {
        return ::getConfigServo(servo, min, max);
    }
    std::uint8_t isNotInMotion(std::uint8_t* atRest) override { return ::isNotInMotion(atRest); }
};

// A device of the caller's own. Only the members within its size are read, so that a program
// built against an older header passes a shorter structure.
class CallerDevice : public Device {
  public:
    explicit CallerDevice(const kinovex_motion_device& device) {
        // Copies no more than the caller's structure has and no more than this build knows. What a
        // shorter structure lacks stays zero from the initializer of device_, so its callbacks
        // read as null.
        std::memcpy(&device_, &device, std::min(device.size, sizeof device_));
        // The copy above also brought in the caller's size, which may be larger than this
        // structure; has must compare with what was really copied.
        device_.size = std::min(device.size, sizeof device_);
    }
    // Whether the structure reaches at least to end, the offset just past a member. A member that
    // the caller's size cuts in half does not count as present.
    bool has(std::size_t end) const { return device_.size >= end; }
    // This and the four tests below need both the member inside the size and a callback in it.
    // chooseDevice demands reading and writing and apply demands limits; the other two are
    // optional and are asked for at each call.
    bool canRead() const {
        return has(offsetof(kinovex_motion_device, get_servos) + sizeof device_.get_servos) &&
               device_.get_servos != nullptr;
    }
    bool canWrite() const {
        return has(offsetof(kinovex_motion_device, set_servos) + sizeof device_.set_servos) &&
               device_.set_servos != nullptr;
    }
    bool canLimit() const {
        return has(offsetof(kinovex_motion_device, set_limits) + sizeof device_.set_limits) &&
               device_.set_limits != nullptr;
    }
    bool canReadLimits() const {
        return has(offsetof(kinovex_motion_device, get_limits) + sizeof device_.get_limits) &&
               device_.get_limits != nullptr;
    }
    bool canRest() const {
        return has(offsetof(kinovex_motion_device, at_rest) + sizeof device_.at_rest) &&
               device_.at_rest != nullptr;
    }

    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        // No test for null here or in setServos: chooseDevice has refused a device without these
        // two callbacks before a play can reach them.
        return code(device_.get_servos(device_.context, angles, speeds, count));
    }
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        return code(device_.set_servos(device_.context, angles, speeds, count));
    }
    std::uint8_t setConfigServo(std::uint8_t servo, std::uint8_t min, std::uint8_t max) override {
        return code(device_.set_limits(device_.context, servo, min, max));
    }
    // Without the callbacks the player goes without the question (kNotOffered).
    std::uint8_t getConfigServo(std::uint8_t servo, std::uint8_t* min, std::uint8_t* max) override {
        if (!canReadLimits()) {
            return kNotOffered;
        }
        // Used when the callback reports success without writing them. The callback writes
        // unsigned values, which are cut to 255 before the cast: 300 becomes 255, where a plain
        // cast would give 44.
        unsigned low = 0, high = 254;
        const std::uint8_t result = code(device_.get_limits(device_.context, servo, &low, &high));
        *min = static_cast<std::uint8_t>(std::min(low, 255u));
        *max = static_cast<std::uint8_t>(std::min(high, 255u));
        return result;
    }
    std::uint8_t isNotInMotion(std::uint8_t* atRest) override {
        if (!canRest()) {
            return kNotOffered;
        }
        // A callback that leaves this alone counts as still moving, so a wait goes on rather than
        // ending early.
        int rest = 0;
        const std::uint8_t result = code(device_.at_rest(device_.context, &rest));
        *atRest = rest != 0 ? 1 : 0;
        return result;
    }
    // The caller's own number for the last failure, which a byte may not hold.
    int lastCode() const { return last_; }

  private:
    // Fits the caller's int into the byte the Device interface returns, keeping failure apart from
    // success: 7 stays 7, while 300 and -5 both become 255. A plain cast would turn 256 into 0,
    // which is success.
    std::uint8_t code(int result) {
        if (result == 0) {
            return 0;
        }
        // Kept in full for lastCode. A later success does not reset it, so it means something only
        // right after a failed call.
        last_ = result;
        return result > 0 && result < 256 ? static_cast<std::uint8_t>(result) : 255;
    }
    kinovex_motion_device device_{};
    int last_ = 0;
};

// Sends every call on to the device in use, and notes the frame being sent for the progress
// report (its step and loop change once the step's last frame is out).
class Target : public Device {
  public:
    Target(Device& device, const Playback* playback) : device_(device), playback_(playback) {}
    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        return device_.getServos(angles, speeds, count);
    }
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        // Playback is null-checked because the notes are wanted only for progress. They are taken
        // before the send, and the angles are copied because the buffer belongs to the caller of
        // setServos.
        if (playback_ != nullptr) {
            sentStep_ = playback_->stepNumber();
            sentLoop_ = playback_->loopNumber();
            sent_.assign(angles, angles + count);
        }
        return device_.setServos(angles, speeds, count);
    }
    std::uint8_t setConfigServo(std::uint8_t servo, std::uint8_t min, std::uint8_t max) override {
        return device_.setConfigServo(servo, min, max);
    }
    std::uint8_t getConfigServo(std::uint8_t servo, std::uint8_t* min, std::uint8_t* max) override {
        return device_.getConfigServo(servo, min, max);
    }
    std::uint8_t isNotInMotion(std::uint8_t* atRest) override {
        return device_.isNotInMotion(atRest);
    }
    unsigned sentStep_ = 0;
    unsigned sentLoop_ = 0;
    std::vector<std::uint8_t> sent_;

  private:
    Device& device_;
    const Playback* playback_;
};

#ifdef _WIN32
// A wait ends on the system's timer tick, 15.6 ms by default: 1 ms while a play runs.
class FineTimer {
  public:
    // Every timeBeginPeriod needs a timeEndPeriod with the same value, which the destructor gives
    // on each way out of a play. A copy would end the period twice, so copying is deleted.
    FineTimer() { timeBeginPeriod(1); }
    ~FineTimer() { timeEndPeriod(1); }
    FineTimer(const FineTimer&) = delete;
    FineTimer& operator=(const FineTimer&) = delete;
};
#else
// Elsewhere there is nothing to set; the empty class lets PlayClock hold a timer without a
// condition of its own.
class FineTimer {};
#endif

// The steady clock, with waits that the caller's stop flag or callback ends, and the progress
// report of each frame sent, made when the player next waits (or when it returns).
class PlayClock : public Clock {
  public:
    PlayClock(const kinovex_motion_options& options, const Playback* playback, const Target* target)
        : options_(options), playback_(playback), target_(target) {}

    // The first call fixes the start that due times are counted from, and the latest call is kept
    // in last_. report works out the due time of the last frame from both, so time read for other
    // purposes goes through peek.
    Nanos now() override {
        const Nanos t = peek();
        if (!started_) {
            started_ = true;
            start_ = t;
        }
        last_ = t;
        return t;
    }
    bool waitUntil(Nanos deadline) override {
        // The frame just sent is reported before the wait, so the time the callback takes comes
        // out of the wait and not out of the sending.
        report();
        for (;;) {
            // Asked before the deadline is looked at, so that a stop is seen even when the play
            // runs late and has nothing to wait for. False means stopped, true means the deadline
            // has come.
            if (stopRequested()) {
                return false;
            }
            // Read with peek and not with now: now would move last_ away from the reading that
            // belongs to the frame's lateness.
            const Nanos left = deadline - peek();
            if (left <= 0) {
                return true;
            }
            if (options_.clockWait != nullptr) {
                // The caller's clock is given the whole deadline, not slices, so a stop is seen
                // once its callback returns. A callback that returns early is called again.
                options_.clockWait(options_.clockContext, deadline);
            } else {
                // Sleeps in slices of 10 ms at most. With 25 ms left it sleeps 10, 10 and 5 ms,
                // looking for a stop before each.
                std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(left, kStopCheck)));
            }
        }
    }
    bool stopRequested() override {
        // The flag may be set from another thread while the play runs, so it is read atomically.
        // The cast drops volatile, which the atomic load does not need. A set flag answers at
        // once, without the callback.
        if (options_.stopFlag != nullptr &&
            __atomic_load_n(const_cast<const int*>(options_.stopFlag), __ATOMIC_ACQUIRE) != 0) {
            return true;
        }
        return options_.stop != nullptr && options_.stop(options_.stopContext) != 0;
    }
    // The frame sent last, if it has not been reported yet.
    void report() {
        // Each frame is reported once at most: a count no higher than reported_ means nothing new.
        // apply and capture make a clock without a playback, and back() below needs a lateness to
        // be there.
        if (options_.progress == nullptr || playback_ == nullptr ||
            playback_->framesSent() <= reported_ || playback_->lateness().empty()) {
            return;
        }
        reported_ = playback_->framesSent();
        kinovex_motion_frame_info info{};
        // Tells the callback which members this build fills in, so that the structure can grow.
        info.size = sizeof info;
        info.frame = reported_;
        info.loop = target_->sentLoop_;
        info.step = target_->sentStep_;
        info.lateness_ns = playback_->lateness().back();
        // The reading of the clock less the lateness is when the frame was due, counted here from
        // the play's start. With a start of 1000 ms, a last reading of 1052 ms and a lateness of 2
        // ms it was due at 50 ms.
        info.due_ns = last_ - info.lateness_ns - start_;
        // Points into the target's own copy, which the next frame overwrites: the callback has to
        // copy angles it wants to keep.
        info.angles = target_->sent_.data();
        info.servos = static_cast<unsigned>(target_->sent_.size());
        options_.progress(options_.progressContext, &info);
    }

  private:
    // The one place where the time is read, so the caller's clock, when set, replaces the steady
    // clock for the start, the waits and the due times alike.
    Nanos peek() const {
        if (options_.clockNow != nullptr) {
            return options_.clockNow(options_.clockContext);
        }
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    [[maybe_unused]] FineTimer timer_; // held for the play's length
    // A reference, not a copy: the options have to outlive the clock, and a change made to them
    // during a play is seen by it.
    const kinovex_motion_options& options_;
    const Playback* playback_;
    const Target* target_;
    bool started_ = false;
    Nanos start_ = 0;
    Nanos last_ = 0;
    unsigned reported_ = 0;
};

// The program's selection, as libkinovexWin's public operations will see it: USB while its
// usedInterface says so, with KINOVEX_USB_SERIAL's pattern.
std::optional<std::string> librarySelection() {
    // usedInterface is the library's own variable, read afresh at each call and not kept, which is
    // what lets a later selection take effect.
    if (usedInterface != 0) {
        return std::nullopt;
    }
    return usbSerialSelection();
}

// The device of a call: the caller's, or the library's operations, through a USB controller kept
// open for the call while the program has USB selected (a transport selected between two frames
// still applies to the next: the selection is read before every call).
struct DeviceChoice {
    LibraryOperations library;
    // Built from library, so it has to be declared after it: members are made in the order of
    // their declaration.
    UsbSessionDevice keptOpen{library, librarySelection};
    std::optional<CallerDevice> caller;
    Device& device() { return caller ? static_cast<Device&>(*caller) : keptOpen; }
    // The number to show for a failed call. The byte is enough for the library, but for a caller's
    // device it may stand for a larger or negative number, which the device has kept.
    int code(std::uint8_t result) const { return caller ? caller->lastCode() : result; }
};

// A null device leaves the choice at the library's operations. A caller's structure is copied, so
// it need not outlive the call that passed it, though its context and callbacks have to.
int chooseDevice(const kinovex_motion_device* device, DeviceChoice& choice,
                 kinovex_motion_error** error) {
    if (device == nullptr) {
        return KINOVEX_MOTION_OK;
    }
    choice.caller.emplace(*device);
    if (!choice.caller->canRead() || !choice.caller->canWrite()) {
        return badArgument(error, "a device needs get_servos and set_servos");
    }
    return KINOVEX_MOTION_OK;
}

// The defaults are one constant object shared by all calls, so the reference stays valid for the
// whole call whichever is returned.
const kinovex_motion_options& optionsOf(const kinovex_motion_options* options) {
    static const kinovex_motion_options defaults;
    return options != nullptr ? *options : defaults;
}

// Only 1 to 255 fit describeCode. Others, which a caller's device can give, are shown as plain
// numbers, as in "getServos returned -5".
std::string codeText(const char* operation, int code) {
    return std::string(operation) + " returned " +
           (code > 0 && code < 256 ? describeCode(static_cast<std::uint8_t>(code))
                                   : std::to_string(code));
}

// --- the frame: its servos and its period --------------------------------------------------------

// The servo count of every frame: the options', else the file's (else 5 for a move); within what
// the transport carries and covering the file's servos.
int frameServos(const kinovex_motion_options& o, const MotionFile* file, unsigned& count,
                kinovex_motion_error** error) {
    // The options come first, then the file, then 5. A file of 6 servos gives 6, and options of 8
    // with that file give 8, while options of 4 are refused further down for leaving out servos of
    // the file.
    count = o.servos != 0 ? o.servos : file != nullptr ? file->servos : kDefaultMoveServos;
    const bool usb = o.transport == KINOVEX_MOTION_USB;
    // A file of 40 servos passes over USB (at most 127) and is refused over the serial line (at
    // most 31). The refusal adds that the number is the file's when the options did not set it.
    const unsigned max = usb ? kMaxUsbFrame : kMaxSerialFrame;
    if (count > max) {
        return refuse(error, "",
                      std::to_string(count) + " servos: the " +
                          std::string(usb ? "USB transport" : "serial line") + " carries at most " +
                          std::to_string(max) + (o.servos != 0 ? "" : " (the file's \"servos\")"));
    }
    if (file != nullptr && count < file->servos) {
        return refuse(error, "",
                      "servos " + std::to_string(count) + " is fewer than the file's " +
                          std::to_string(file->servos));
    }
    return KINOVEX_MOTION_OK;
}

// A rate in the options wins on both transports. Without one, USB has a fixed period, while the
// serial period depends on how many servos a frame carries.
Nanos framePeriod(const kinovex_motion_options& o, unsigned count) {
    if (o.rate > 0) {
        return periodFromRate(o.rate);
    }
    return o.transport == KINOVEX_MOTION_USB ? kUsbPeriod : serialPeriod(count);
}

// A move's own angles, checked against the frame.
int moveAngles(const unsigned* servos, const unsigned* angles, std::size_t count, unsigned frame,
               Angles& out, kinovex_motion_error** error) {
    // Null pointers are accepted when count is 0, since nothing is read through them; the move
    // then names no servo.
    if (count > 0 && (servos == nullptr || angles == nullptr)) {
        return badArgument(error, "the servos and angles of a move must not be null");
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (servos[i] >= frame) {
            return refuse(error, "",
                          "no servo " + std::to_string(servos[i]) + " of " + std::to_string(frame));
        }
        // Checked before the cast to a byte below, which would turn an angle of 300 into 44.
        if (angles[i] > 254) {
            return refuse(error, "",
                          "servo " + std::to_string(servos[i]) +
                              ": an angle is from 0 to 254, not " + std::to_string(angles[i]));
        }
        // A plain search is enough: servos below frame are accepted once each, so out holds at
        // most frame entries, and a longer list is refused by the time its entry frame + 1 is
        // reached.
        for (const ServoAngle& earlier : out) {
            if (earlier.servo == servos[i]) {
                return refuse(error, "", "servo " + std::to_string(servos[i]) + " is named twice");
            }
        }
        out.push_back({servos[i], static_cast<std::uint8_t>(angles[i])});
    }
    return KINOVEX_MOTION_OK;
}

// What a play or a plan is: its steps, loops and label, as kinovex-motion makes them.
struct Plan {
    std::vector<PlanStep> steps;
    // 0 means until stopped, which a play accepts and planFrames refuses.
    unsigned loops = 1;
    std::string what = "the move";
};

// A move of the options' time and curve, as kinovex-motion makes one: a file's servos (version
// 2), when given, set the least time of the move, and a time given that is shorter is refused.
PlanStep moveStep(Angles angles, const kinovex_motion_options& o, const MotionFile* file,
                  std::uint8_t speed, std::string label) {
    PlanStep step;
    step.angles = std::move(angles);
    step.inMs = o.durationMs;
    step.inMsGiven = o.durationGiven;
    // A file's curve gives way only to a curve the options really set; the options' default of
    // linear must not hide it. Without a file the options' curve is used, set or not.
    step.easing = o.easingGiven || file == nullptr ? o.easing : file->easing;
    // Without a file there is no servo table, hence no limits from which a least time could
    // follow.
    step.servos = file != nullptr ? file->servoTable() : nullptr;
    step.speed = speed;
    step.label = std::move(label);
    return step;
}

int posePlan(const kinovex_motion* motion, const char* name, const kinovex_motion_options& o,
             Plan& plan, kinovex_motion_error** error) {
    if (motion == nullptr || name == nullptr) {
        return badArgument(error, "the motion and the pose's name must not be null");
    }
    const Pose* pose = motion->file.pose(name);
    if (pose == nullptr) {
        return notFound(error, "no pose " + quoted(name));
    }
    // The speed is the file's. The options' speed reaches only a move given by its angles.
    plan.steps.push_back(
        moveStep(pose->angles, o, &motion->file, motion->file.speed, "pose " + quoted(pose->name)));
    return KINOVEX_MOTION_OK;
}

int sequencePlan(const kinovex_motion* motion, const char* name, const kinovex_motion_options& o,
                 Plan& plan, kinovex_motion_error** error) {
    // The motion is needed; the name is not. A null name stands for the only sequence of the file,
    // and with several of them the refusal lists their names for the caller to choose from.
    if (motion == nullptr) {
        return badArgument(error, "the motion must not be null");
    }
    const MotionFile& file = motion->file;
    const Sequence* sequence = nullptr;
    if (name != nullptr) {
        sequence = file.sequence(name);
        if (sequence == nullptr) {
            return notFound(error, "no sequence " + quoted(name));
        }
    } else if (file.sequences.size() == 1) {
        sequence = &file.sequences[0];
    } else if (file.sequences.empty()) {
        return refuse(error, "", "no sequences");
    } else {
        std::string names;
        for (const Sequence& s : file.sequences) {
            names += (names.empty() ? "" : ", ") + quoted(s.name);
        }
        return refuse(error, "",
                      std::to_string(file.sequences.size()) + " sequences (" + names +
                          "): name one");
    }
    // The steps come from the file alone: the options' duration, curve and speed play no part in a
    // sequence. Only the loop count below, and the frame's rate and servo count, can be set from
    // outside.
    plan.steps = planSequence(file, *sequence);
    // -1 keeps the sequence's own count. 0 is a value like any other here and means until stopped,
    // so the test is for at least 0, not above it.
    plan.loops = o.loop >= 0 ? static_cast<unsigned>(o.loop) : sequence->loop;
    plan.what = "sequence " + quoted(sequence->name);
    return KINOVEX_MOTION_OK;
}

// --- planning ------------------------------------------------------------------------------------

// Records the frames of a play that is never late, from the start angles given.
class Recorder : public Device {
  public:
    Recorder(const unsigned char* start, kinovex_motion_frames& frames, const Playback& playback)
        : start_(start), frames_(frames), playback_(playback) {}
    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        // The player begins by reading where the servos are; here that answer is the caller's
        // start array, which must therefore hold count bytes.
        std::memcpy(angles, start_, count);
        std::memset(speeds, 0, count);
        return 0;
    }
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        // A plan is kept whole: one too large to keep is ended as a failed write would end it.
        if ((frames_.times.size() + 1) * (count + 16ull) > kMaxPlanBytes) {
            // Tells this end apart from others for planFrames, which makes the refusal from it.
            // The test counts servos + 16 bytes a frame, so with 5 servos, 21 bytes each,
            // 3,195,660 frames fit and the next one is refused.
            tooLarge = true;
            return 255;
        }
        // Set by planFrames before each step, so the time kept is when the frame is due.
        frames_.times.push_back(now);
        (void)speeds;
        // Step, loop and speed are asked of the playback during the send, while it still stands at
        // the step this frame belongs to.
        frames_.speeds.push_back(playback_.stepSpeed());
        frames_.angles.insert(frames_.angles.end(), angles, angles + count);
        frames_.loops.push_back(playback_.loopNumber());
        frames_.steps.push_back(playback_.stepNumber());
        return 0;
    }
    std::uint8_t setConfigServo(std::uint8_t, std::uint8_t, std::uint8_t) override { return 0; }
    Nanos now = 0;
    bool tooLarge = false;

  private:
    const unsigned char* start_;
    kinovex_motion_frames& frames_;
    const Playback& playback_;
};

// Plans by really playing: the same Playback that sends frames to a controller is run against a
// Recorder, with each moment set to the next due time in place of a wait. The frames are therefore
// those a punctual play sends.
int planFrames(const Plan& plan, const unsigned char* start, unsigned servos,
               const kinovex_motion_options& o, kinovex_motion_frames** frames,
               kinovex_motion_error** error) {
    // The loop below runs until the playback is done, which an endless sequence would not be until
    // the size limit ended it.
    if (plan.loops == 0) {
        return refuse(error, "",
                      plan.what + " loops until stopped: a plan needs a loop count (the loop "
                                  "option)");
    }
    const Nanos period = framePeriod(o, servos);
    // Owned here until the end, so that each refusal below frees the frames recorded so far.
    auto made = std::make_unique<kinovex_motion_frames>();
    made->servos = servos;
    Playback playback(plan.steps, plan.loops, period, servos, plan.what);
    Recorder recorder(start, *made, playback);
    if (!playback.begin(recorder)) {
        // Nothing fails to read here: a step that cannot keep its servos' limits.
        return refuse(error, "", playback.refusal());
    }
    // Times are counted from 0, so the frame times of a plan are offsets from its start. begin has
    // to come first, since it reads the start angles.
    playback.start(0);
    while (!playback.done()) {
        recorder.now = playback.nextDue();
        // The time passed is the due time itself, so no frame is late and none has to be skipped
        // for lateness.
        playback.step(recorder, recorder.now);
    }
    if (recorder.tooLarge) {
        return refuse(error, "",
                      plan.what + ": a plan of more than " + std::to_string(kMaxPlanBytes >> 20) +
                          " MiB (" + std::to_string(made->times.size()) + " frames of " +
                          std::to_string(servos) + " servos so far)");
    }
    *frames = made.release();
    return KINOVEX_MOTION_OK;
}

int planChecks(const unsigned char* start, unsigned servos, const MotionFile* file,
               const kinovex_motion_options& o, kinovex_motion_frames** frames,
               kinovex_motion_error** error) {
    // frames is emptied as soon as it is known to be there, before the other checks, so that a
    // refused plan does not leave an old pointer to be freed again.
    if (frames == nullptr) {
        return badArgument(error, "frames must not be null");
    }
    *frames = nullptr;
    if (start == nullptr) {
        return badArgument(error, "the start angles must not be null");
    }
    kinovex_motion_options withCount = o;
    // For a plan the length of the start array is the servo count, so it replaces the one in the
    // options. The copy leaves the caller's options as they are.
    withCount.servos = servos;
    unsigned count = 0;
    // 0 has to be refused here, because frameServos would take it for "not set" and use the file's
    // count, reading past the start array.
    if (servos == 0 || servos > 255) {
        return refuse(error, "", "servos must be from 1 to 255");
    }
    return frameServos(withCount, file, count, error);
}

// --- playing -------------------------------------------------------------------------------------

void fill(kinovex_motion_outcome* outcome, const Playback& playback, bool stopped) {
    // An outcome is optional in every play.
    if (outcome == nullptr) {
        return;
    }
    outcome->frames = playback.framesSent();
    outcome->stopped = stopped;
    // A stopped play names the point it stopped at, which the playback keeps apart from its
    // current place.
    outcome->where = stopped ? playback.stoppedWhere() : playback.where();
    const LatenessSummary summary = summarise(playback.lateness());
    outcome->median = summary.median;
    outcome->p99 = summary.p99;
    outcome->largest = playback.largestLateness();
    outcome->skipped = playback.skippedFrames();
}

// Resets every member to its default, so that a play refused before its first frame does not show
// the figures of the one before.
void clear(kinovex_motion_outcome* outcome) {
    if (outcome != nullptr) {
        *outcome = kinovex_motion_outcome{};
    }
}

int playPlan(const Plan& plan, unsigned count, DeviceChoice& choice,
             const kinovex_motion_options& o, kinovex_motion_outcome* outcome,
             kinovex_motion_error** error) {
    Playback playback(plan.steps, plan.loops, framePeriod(o, count), count, plan.what);
    // The outcome's median and p99, and the progress report's lateness.
    playback.keepLateness(true);
    // The target stands between the player and the device, and the clock reads what the target
    // noted. Both keep pointers to the playback, so the order of these declarations has to stay.
    Target target(choice.device(), &playback);
    PlayClock clock(o, &playback, &target);
    PlayOptions wanted;
    wanted.wait = o.wait;
    // Widened to Nanos before the multiplication: the default 10000 ms is 10,000,000,000 ns, more
    // than 32 bits hold.
    wanted.waitLimit = static_cast<Nanos>(o.waitTimeoutMs) * 1'000'000;
    const PlayOutcome result = play(playback, target, clock, wanted);
    // A frame is normally reported at the next wait, and the last one may have none after it. If
    // it has been reported already, this does nothing.
    clock.report();
    // Filled before the result is looked at, so that refused, stopped and failed plays leave their
    // figures as well.
    fill(outcome, playback, result == PlayOutcome::Stopped);
    if (result == PlayOutcome::Refused) {
        // A step that cannot keep its servos' limits, found after the read: nothing was sent.
        return refuse(error, "", playback.refusal());
    }
    if (result == PlayOutcome::Stopped) {
        return KINOVEX_MOTION_STOPPED;
    }
    if (result == PlayOutcome::Refused) {
        return refuse(error, "", playback.refusal());
    }
    if (result == PlayOutcome::StillMoving) {
        const std::string text = "the servos were still moving " + std::to_string(o.waitTimeoutMs) +
                                 " ms after the last frame";
        // No device call failed, so the code is 0; the operation still names the question that was
        // being asked when the time ran out.
        return hand(error, {KINOVEX_MOTION_DEVICE_FAILED, playback.where(), text, "",
                            text + " of " + playback.where(), 0, "isNotInMotion"});
    }
    if (result == PlayOutcome::Failed) {
        const DeviceFailure& failure = playback.failure();
        // The playback knows only the byte. choice.code brings back the caller's own number, so
        // that 300 is reported as 300 and not as 255.
        const int code = choice.code(failure.code);
        const std::string text = codeText(failure.operation, code);
        return hand(error, {KINOVEX_MOTION_DEVICE_FAILED, playback.where(), text, "",
                            "device failure in " + playback.where() + ": " + text, code,
                            failure.operation});
    }
    return KINOVEX_MOTION_OK;
}

// The common start of every play: the device and the frame's servo count.
int prepare(const kinovex_motion_device* device, const kinovex_motion_options& o,
            const MotionFile* file, DeviceChoice& choice, unsigned& count,
            kinovex_motion_outcome* outcome, kinovex_motion_error** error) {
    // Comes first, before anything can be refused. Then the file is tested for whether one device
    // can play it, then the device, then the count, so a caller sees the faults in that order.
    clear(outcome);
    if (file != nullptr) {
        if (std::string refusal = oneDeviceRefusal(*file); !refusal.empty()) {
            return refuse(error, "controllers", std::move(refusal));
        }
    }
    const int status = chooseDevice(device, choice, error);
    // The count is settled only with a usable device, and count is to be read only when the status
    // is OK.
    return status != KINOVEX_MOTION_OK ? status : frameServos(o, file, count, error);
}

// A value in a named servo's unit as the file writes it: an integer where whole; a value that is
// no number as null, which the check refuses as it refuses one in a file.
Document valueOf(double value) {
    // Turned into null and left to commit's check, so that a bad number is refused with its place
    // in the file like other faults.
    if (!std::isfinite(value)) {
        return Document(nullptr);
    }
    // 90.0 is written as 90 and 12.5 stays 12.5. The bound keeps the cast inside the range of
    // int64, beyond which the conversion is undefined.
    if (std::floor(value) == value && std::fabs(value) < 1e15) {
        return Document(static_cast<std::int64_t>(value));
    }
    return Document(value);
}

// The values of named servos as a pose or a step writes them; the first name given twice, if any.
int valuesObject(const char* const* names, const double* values, std::size_t count,
                 Document& object, std::optional<std::string>& twice) {
    object = Document::object();
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i] == nullptr) {
            return KINOVEX_MOTION_BAD_ARGUMENT;
        }
        // Tested before the assignment below, which would replace the earlier value without a
        // trace.
        if (object.contains(names[i]) && !twice) {
            twice = names[i];
        }
        object[names[i]] = valueOf(values[i]);
    }
    return KINOVEX_MOTION_OK;
}

// A step's time as the file writes it: none for the least its servos allow.
void stepTimes(Document& step, unsigned inMs, unsigned holdMs) {
    // The marker is left out rather than written, so the file itself says that the time is open. A
    // hold of 0 is the same as none and is left out too.
    if (inMs != KINOVEX_MOTION_LEAST_TIME) {
        step["in_ms"] = inMs;
    }
    if (holdMs != 0) {
        step["hold_ms"] = holdMs;
    }
}

// The pointer reaches into the motion and is good until the motion is changed or freed. Null
// covers both a null motion and an index past the end, so the accessors need one test.
const Servo* namedAt(const kinovex_motion* motion, std::size_t i) {
    return motion != nullptr && i < motion->file.named.size() ? &motion->file.named[i] : nullptr;
}

const Controller* controllerAt(const kinovex_motion* motion, std::size_t i) {
    return motion != nullptr && i < motion->file.controllers.size() ? &motion->file.controllers[i]
                                                                    : nullptr;
}

// A pose's or a sequence's plan, by its name.
using NamedPlan = int (*)(const kinovex_motion*, const char*, const kinovex_motion_options&, Plan&,
                          kinovex_motion_error**);

// The common body of the two plans by name; posePlan or sequencePlan is passed in and makes the
// steps. The start array and the count are checked first, so a wrong count is reported before an
// unknown name.
int planNamed(NamedPlan named, const kinovex_motion* motion, const char* name,
              const unsigned char* start, unsigned servos, const kinovex_motion_options* options,
              kinovex_motion_frames** frames, kinovex_motion_error** error) {
    return guarded(error, [&] {
        const kinovex_motion_options& o = optionsOf(options);
        if (motion == nullptr) {
            return badArgument(error, "the motion must not be null");
        }
        if (const int status = planChecks(start, servos, &motion->file, o, frames, error);
            status != KINOVEX_MOTION_OK) {
            return status;
        }
        Plan plan;
        if (const int status = named(motion, name, o, plan, error); status != KINOVEX_MOTION_OK) {
            return status;
        }
        // The start array is given on as it is. planChecks has made sure that servos covers the
        // file's, so each step finds its servos in the frame.
        return planFrames(plan, start, servos, o, frames, error);
    });
}

// The playing twin of planNamed. The device choice lives in this call, so a controller it keeps
// open is released when the play returns, whatever the result.
int playNamed(NamedPlan named, const kinovex_motion* motion, const char* name,
              const kinovex_motion_device* device, const kinovex_motion_options* options,
              kinovex_motion_outcome* outcome, kinovex_motion_error** error) {
    return guarded(error, [&] {
        const kinovex_motion_options& o = optionsOf(options);
        if (motion == nullptr) {
            return badArgument(error, "the motion must not be null");
        }
        DeviceChoice choice;
        unsigned servos = 0;
        if (const int status = prepare(device, o, &motion->file, choice, servos, outcome, error);
            status != KINOVEX_MOTION_OK) {
            return status;
        }
        Plan plan;
        if (const int status = named(motion, name, o, plan, error); status != KINOVEX_MOTION_OK) {
            return status;
        }
        return playPlan(plan, servos, choice, o, outcome, error);
    });
}

// Sets member key of the collection (made when the file has none) to value, or removes it.
int putMember(kinovex_motion* motion, const char* collection, const std::string& key,
              std::optional<Document> value, kinovex_motion_error** error) {
    // A copy is edited and then offered to commit, so a refused change leaves no trace in the
    // motion. The cost is a copy and a full check for each change.
    Document document = motion->file.document;
    if (!value) {
        // The collection has to exist: indexing a missing one would make a null, from which no key
        // can be erased. removeMember and kinovex_motion_remove_limit look first. After the last
        // member is gone an empty collection stays in the document.
        document[collection].erase(key);
    } else {
        if (!document.contains(collection)) {
            document[collection] = Document::object();
        }
        document[collection][key] = std::move(*value);
    }
    return commit(motion, document, error);
}

// Removes a pose or a sequence (kind) of the collection: NOT_FOUND when the file has none so named.
int removeMember(kinovex_motion* motion, const char* collection, const char* kind, const char* name,
                 kinovex_motion_error** error) {
    return guarded(error, [&] {
        if (motion == nullptr || name == nullptr) {
            return badArgument(error, "the motion and the name must not be null");
        }
        const Document& document = motion->file.document;
        const auto members = document.find(collection);
        // Looked up in the document and not in the parsed lists, so the same lines serve poses and
        // sequences.
        if (members == document.end() || !members->contains(name)) {
            return notFound(error, std::string("no ") + kind + " " + quoted(name));
        }
        return putMember(motion, collection, name, std::nullopt, error);
    });
}

// Throws when there is no memory, so it is to be called inside guarded, which turns that into a
// status.
kinovex_motion* newMotion() {
    return new kinovex_motion;
}

// For functions that return a bare pointer and run outside guarded: a lack of memory gives null
// and no exception reaches the C side.
template <typename T> T* made() {
    return new (std::nothrow) T;
}

const Sequence* sequenceAt(const kinovex_motion* motion, std::size_t i) {
    return motion != nullptr && i < motion->file.sequences.size() ? &motion->file.sequences[i]
                                                                  : nullptr;
}

// A wrong sequence and a wrong step give the same null, so the step accessors below need one test
// for both.
const Step* stepAt(const kinovex_motion* motion, std::size_t sequence, std::size_t step) {
    const Sequence* s = sequenceAt(motion, sequence);
    return s != nullptr && step < s->steps.size() ? &s->steps[step] : nullptr;
}

// Both outputs are optional, and neither is written when i is past the end. A null list stands for
// a pose or a step that does not exist.
int angleAt(const Angles* angles, std::size_t i, unsigned* servo, unsigned* angle) {
    if (angles == nullptr || i >= angles->size()) {
        return KINOVEX_MOTION_NOT_FOUND;
    }
    if (servo != nullptr) {
        *servo = (*angles)[i].servo;
    }
    if (angle != nullptr) {
        *angle = (*angles)[i].angle;
    }
    return KINOVEX_MOTION_OK;
}

} // namespace

extern "C" {

// --- statuses, errors, the version ---------------------------------------------------------------

#define KINOVEX_MOTION_TEXT(x) #x
// The second level is needed because an operand of # is not expanded: used directly,
// KINOVEX_MOTION_TEXT would give the name of the version macro and not its number.
#define KINOVEX_MOTION_NUMBER(x) KINOVEX_MOTION_TEXT(x)

const char* kinovex_motion_version(void) {
    // Adjacent literals are joined by the compiler, so 1, 2 and 3 become "1.2.3", a constant that
    // needs no freeing.
    return KINOVEX_MOTION_NUMBER(KINOVEX_MOTION_VERSION_MAJOR) "." KINOVEX_MOTION_NUMBER(
        KINOVEX_MOTION_VERSION_MINOR) "." KINOVEX_MOTION_NUMBER(KINOVEX_MOTION_VERSION_PATCH);
}

const char* kinovex_motion_status_name(int status) {
    // Indexed by the status itself, so the order has to follow the values of the constants, and a
    // new status needs its name here.
    static const char* const names[] = {
        "KINOVEX_MOTION_OK",          "KINOVEX_MOTION_REFUSED",   "KINOVEX_MOTION_DEVICE_FAILED",
        "KINOVEX_MOTION_STOPPED",     "KINOVEX_MOTION_NOT_FOUND", "KINOVEX_MOTION_NO_FILE",
        "KINOVEX_MOTION_FILE_FAILED", "KINOVEX_MOTION_NO_MEMORY", "KINOVEX_MOTION_BAD_ARGUMENT",
    };
    return status >= 0 && status < static_cast<int>(sizeof names / sizeof names[0])
               ? names[status]
               : "unknown status";
}

void kinovex_motion_error_free(kinovex_motion_error* error) {
    delete error;
}

int kinovex_motion_error_status(const kinovex_motion_error* error) {
    // Null reads as OK, yet hand also leaves null when there is no memory for the error. The
    // status that the failed call returned is the one to go by.
    return error != nullptr ? error->status : KINOVEX_MOTION_OK;
}

const char* kinovex_motion_error_message(const kinovex_motion_error* error) {
    // The text belongs to the error and ends with it. Null gives an empty string, so the result
    // can be printed without a test.
    return error != nullptr ? error->message.c_str() : "";
}

const char* kinovex_motion_error_where(const kinovex_motion_error* error) {
    return error != nullptr ? error->where.c_str() : "";
}

const char* kinovex_motion_error_text(const kinovex_motion_error* error) {
    return error != nullptr ? error->text.c_str() : "";
}

const char* kinovex_motion_error_path(const kinovex_motion_error* error) {
    return error != nullptr ? error->path.c_str() : "";
}

int kinovex_motion_error_device_code(const kinovex_motion_error* error) {
    return error != nullptr ? error->deviceCode : 0;
}

const char* kinovex_motion_error_operation(const kinovex_motion_error* error) {
    return error != nullptr ? error->operation.c_str() : "";
}

// --- motion files --------------------------------------------------------------------------------

const char* kinovex_motion_easing_name(int easing) {
    // Looks the number up in the core's own table, so a curve added there is known here at once. A
    // null result is also how the setters below tell that a number is no curve.
    for (const CurveInfo& curve : curves()) {
        if (static_cast<int>(curve.easing) == easing) {
            return curve.name;
        }
    }
    return nullptr;
}

int kinovex_motion_easing_from_name(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    const std::optional<Easing> easing = easingFromName(name);
    // -1 stands for an unknown name, since 0 may well be a curve.
    return easing ? static_cast<int>(*easing) : -1;
}

int kinovex_motion_new(unsigned servos, kinovex_motion** motion, kinovex_motion_error** error) {
    return guarded(error, [&] {
        if (motion == nullptr) {
            return badArgument(error, "motion must not be null");
        }
        *motion = nullptr;
        // The smallest document a motion can have, passed through commit like any change. A servo
        // count out of range is therefore refused by the rule that holds for a file.
        Document document = Document::object();
        document["format"] = kFormatName;
        document["version"] = kFormatVersion;
        document["servos"] = servos;
        // Owned here until the check has passed, so a refused motion is freed and the caller's
        // pointer stays null.
        std::unique_ptr<kinovex_motion> result(newMotion());
        const int status = commit(result.get(), document, error);
        if (status == KINOVEX_MOTION_OK) {
            *motion = result.release();
        }
        return status;
    });
}

int kinovex_motion_load(const char* path, kinovex_motion** motion, kinovex_motion_error** error) {
    return guarded(error, [&] {
        if (motion == nullptr || path == nullptr) {
            return badArgument(error, "the path and motion must not be null");
        }
        *motion = nullptr;
        const std::string shown = printable(path);
        std::string text, message;
        const ReadResult read = readWhole(path, text, message);
        // A missing file has a status of its own, so that a program can start a new motion then
        // and still report a file it cannot read.
        if (read == ReadResult::Missing) {
            return hand(error, {KINOVEX_MOTION_NO_FILE, "", "no such file", shown});
        }
        if (read == ReadResult::Failed) {
            // The message names the file; its text alone is what follows the name, when it leads.
            const std::string lead = shown + ": ";
            // For a path shown as a.json, "a.json: cannot read" gives the text "cannot read". A
            // message that does not begin with the path is kept whole, and the full message is
            // passed on as it is, so hand does not put the path in front twice.
            std::string alone =
                message.compare(0, lead.size(), lead) == 0 ? message.substr(lead.size()) : message;
            return hand(error, {KINOVEX_MOTION_FILE_FAILED, "", std::move(alone), shown, message});
        }
        std::unique_ptr<kinovex_motion> result(newMotion());
        Refusal refusal;
        if (!parseMotion(text, result->file, refusal)) {
            // With no message given, hand composes one from the path, the place and the text.
            return hand(error, {KINOVEX_MOTION_REFUSED, refusal.where, refusal.text, shown});
        }
        // Made from the document and not kept from the bytes read, so text and save give the
        // writer's own layout even for a motion that has not been changed.
        result->text = motionText(result->file.document);
        *motion = result.release();
        return KINOVEX_MOTION_OK;
    });
}

int kinovex_motion_parse(const char* text, size_t length, kinovex_motion** motion,
                         kinovex_motion_error** error) {
    return guarded(error, [&] {
        // Null text is accepted with length 0 and read as empty text, which the parser then
        // judges. The text needs no terminating null, as its length is given.
        if (motion == nullptr || (text == nullptr && length != 0)) {
            return badArgument(error, "the text and motion must not be null");
        }
        *motion = nullptr;
        // The same limit in bytes as the core's constant for files, tested before any parsing is
        // done.
        if (length > kMaxFileBytes) {
            return refuse(error, "", "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB");
        }
        std::unique_ptr<kinovex_motion> result(newMotion());
        Refusal refusal;
        if (!parseMotion(std::string_view(text == nullptr ? "" : text, length), result->file,
                         refusal)) {
            return refuse(error, refusal.where, refusal.text);
        }
        result->text = motionText(result->file.document);
        *motion = result.release();
        return KINOVEX_MOTION_OK;
    });
}

kinovex_motion* kinovex_motion_copy(const kinovex_motion* motion) {
    if (motion == nullptr) {
        return nullptr;
    }
    try {
        // The copy is the caller's to free, on its own. Null means either a null motion or no
        // memory, as there is no error to tell them apart.
        return new kinovex_motion(*motion);
    } catch (...) {
        return nullptr;
    }
}

void kinovex_motion_free(kinovex_motion* motion) {
    delete motion;
}

int kinovex_motion_save(const kinovex_motion* motion, const char* path,
                        kinovex_motion_error** error) {
    return guarded(error, [&] {
        if (motion == nullptr || path == nullptr) {
            return badArgument(error, "the motion and the path must not be null");
        }
        std::string message;
        // Writes the text kept since the last change; nothing is formatted here, so a name the
        // writer cannot take has been refused long before the file is touched.
        if (!writeWhole(path, motion->text, message)) {
            // The message is given both as the text and as the whole message, which keeps hand
            // from adding the path to it.
            return hand(error, {KINOVEX_MOTION_FILE_FAILED, "", message, printable(path), message});
        }
        return KINOVEX_MOTION_OK;
    });
}

// The text is the motion's own and holds until the next change or the free. length leaves out the
// terminating null.
const char* kinovex_motion_text(const kinovex_motion* motion, size_t* length) {
    if (length != nullptr) {
        *length = motion != nullptr ? motion->text.size() : 0;
    }
    return motion != nullptr ? motion->text.c_str() : "";
}

unsigned kinovex_motion_servos(const kinovex_motion* motion) {
    return motion != nullptr ? motion->file.servos : 0;
}

unsigned kinovex_motion_speed(const kinovex_motion* motion) {
    return motion != nullptr ? motion->file.speed : 0;
}

const char* kinovex_motion_home(const kinovex_motion* motion) {
    // Null means no home pose by name; the file may still have home angles from its servos, which
    // kinovex_motion_apply uses.
    return motion != nullptr && motion->file.home ? motion->file.home->c_str() : nullptr;
}

size_t kinovex_motion_limit_count(const kinovex_motion* motion) {
    return motion != nullptr ? motion->file.limits.size() : 0;
}

int kinovex_motion_limit(const kinovex_motion* motion, size_t index, unsigned* servo, unsigned* min,
                         unsigned* max) {
    // The outputs are left as they were when there is no such limit, and each may be null when it
    // is not wanted.
    if (motion == nullptr || index >= motion->file.limits.size()) {
        return KINOVEX_MOTION_NOT_FOUND;
    }
    const Limit& limit = motion->file.limits[index];
    if (servo != nullptr) {
        *servo = limit.servo;
    }
    if (min != nullptr) {
        *min = limit.min;
    }
    if (max != nullptr) {
        *max = limit.max;
    }
    return KINOVEX_MOTION_OK;
}

size_t kinovex_motion_pose_count(const kinovex_motion* motion) {
    return motion != nullptr ? motion->file.poses.size() : 0;
}

const char* kinovex_motion_pose_name(const kinovex_motion* motion, size_t pose) {
    return motion != nullptr && pose < motion->file.poses.size()
               ? motion->file.poses[pose].name.c_str()
               : nullptr;
}

int kinovex_motion_find_pose(const kinovex_motion* motion, const char* name, size_t* index) {
    if (motion == nullptr || name == nullptr) {
        return KINOVEX_MOTION_NOT_FOUND;
    }
    // The index is searched by a std::string made from the name, which can run out of memory. This
    // function does not go through guarded, so it catches that itself.
    try {
        const auto found = motion->file.poseIndex.find(name);
        if (found == motion->file.poseIndex.end()) {
            return KINOVEX_MOTION_NOT_FOUND;
        }
        if (index != nullptr) {
            *index = found->second;
        }
        return KINOVEX_MOTION_OK;
    } catch (...) {
        return KINOVEX_MOTION_NO_MEMORY;
    }
}

size_t kinovex_motion_pose_angle_count(const kinovex_motion* motion, size_t pose) {
    return motion != nullptr && pose < motion->file.poses.size()
               ? motion->file.poses[pose].angles.size()
               : 0;
}

int kinovex_motion_pose_angle(const kinovex_motion* motion, size_t pose, size_t i, unsigned* servo,
                              unsigned* angle) {
    return angleAt(motion != nullptr && pose < motion->file.poses.size()
                       ? &motion->file.poses[pose].angles
                       : nullptr,
                   i, servo, angle);
}

size_t kinovex_motion_sequence_count(const kinovex_motion* motion) {
    return motion != nullptr ? motion->file.sequences.size() : 0;
}

const char* kinovex_motion_sequence_name(const kinovex_motion* motion, size_t sequence) {
    const Sequence* s = sequenceAt(motion, sequence);
    return s != nullptr ? s->name.c_str() : nullptr;
}

int kinovex_motion_find_sequence(const kinovex_motion* motion, const char* name, size_t* index) {
    if (motion == nullptr || name == nullptr) {
        return KINOVEX_MOTION_NOT_FOUND;
    }
    const auto& sequences = motion->file.sequences;
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        // Compares with the C string directly and makes no copy, so nothing here can throw.
        // Sequences have no index and are searched in the file's order.
        if (sequences[i].name == name) {
            if (index != nullptr) {
                *index = i;
            }
            return KINOVEX_MOTION_OK;
        }
    }
    return KINOVEX_MOTION_NOT_FOUND;
}

unsigned kinovex_motion_sequence_loop(const kinovex_motion* motion, size_t sequence) {
    const Sequence* s = sequenceAt(motion, sequence);
    // 0 is also a real value, meaning until stopped; the sequence's name being null is what tells
    // a missing one.
    return s != nullptr ? s->loop : 0;
}

size_t kinovex_motion_step_count(const kinovex_motion* motion, size_t sequence) {
    const Sequence* s = sequenceAt(motion, sequence);
    return s != nullptr ? s->steps.size() : 0;
}

const char* kinovex_motion_step_pose(const kinovex_motion* motion, size_t sequence, size_t step) {
    const Step* s = stepAt(motion, sequence, step);
    // Null for a step that gives its own angles as well as for one that does not exist;
    // kinovex_motion_step_count tells the two apart.
    return s != nullptr && s->pose ? s->pose->c_str() : nullptr;
}

size_t kinovex_motion_step_angle_count(const kinovex_motion* motion, size_t sequence, size_t step) {
    const Step* s = stepAt(motion, sequence, step);
    return s != nullptr ? s->angles.size() : 0;
}

int kinovex_motion_step_angle(const kinovex_motion* motion, size_t sequence, size_t step, size_t i,
                              unsigned* servo, unsigned* angle) {
    const Step* s = stepAt(motion, sequence, step);
    return angleAt(s != nullptr ? &s->angles : nullptr, i, servo, angle);
}

unsigned kinovex_motion_step_in_ms(const kinovex_motion* motion, size_t sequence, size_t step) {
    const Step* s = stepAt(motion, sequence, step);
    return s != nullptr ? s->inMs : 0;
}

unsigned kinovex_motion_step_hold_ms(const kinovex_motion* motion, size_t sequence, size_t step) {
    const Step* s = stepAt(motion, sequence, step);
    return s != nullptr ? s->holdMs : 0;
}

int kinovex_motion_step_easing(const kinovex_motion* motion, size_t sequence, size_t step) {
    const Step* s = stepAt(motion, sequence, step);
    // -1 and not 0 for a missing step, since 0 may be a curve.
    return s != nullptr ? static_cast<int>(s->easing) : -1;
}

int kinovex_motion_step_speed(const kinovex_motion* motion, size_t sequence, size_t step) {
    const Step* s = stepAt(motion, sequence, step);
    // -1 also stands for a step that sets no speed of its own, which is not the same as a step
    // with speed 0.
    return s != nullptr && s->speed ? static_cast<int>(*s->speed) : -1;
}

unsigned kinovex_motion_pose_angle_controller(const kinovex_motion* motion, size_t pose, size_t i) {
    // 0 is a real controller index as well as the answer for a missing angle, so i should be kept
    // below the angle count.
    return motion != nullptr && pose < motion->file.poses.size() &&
                   i < motion->file.poses[pose].angles.size()
               ? motion->file.poses[pose].angles[i].controller
               : 0;
}

unsigned kinovex_motion_step_angle_controller(const kinovex_motion* motion, size_t sequence,
                                              size_t step, size_t i) {
    const Step* s = stepAt(motion, sequence, step);
    return s != nullptr && i < s->angles.size() ? s->angles[i].controller : 0;
}

unsigned kinovex_motion_format_version(const kinovex_motion* motion) {
    return motion != nullptr ? motion->file.version : 0;
}

size_t kinovex_motion_named_count(const kinovex_motion* motion) {
    return motion != nullptr ? motion->file.named.size() : 0;
}

const char* kinovex_motion_named_servo(const kinovex_motion* motion, size_t i, unsigned* channel,
                                       unsigned* controller) {
    const Servo* servo = namedAt(motion, i);
    // The returned name is the sign of success: on null, channel and controller have not been
    // written.
    if (servo == nullptr) {
        return nullptr;
    }
    if (channel != nullptr) {
        *channel = servo->channel;
    }
    if (controller != nullptr) {
        *controller = servo->controller;
    }
    return servo->name.c_str();
}

const char* kinovex_motion_named_unit(const kinovex_motion* motion, size_t i) {
    const Servo* servo = namedAt(motion, i);
    return servo != nullptr ? servo->unitName() : nullptr;
}

int kinovex_motion_named_value(const kinovex_motion* motion, size_t i, int which, double* value) {
    // Tested first, because which is used as an array index further down.
    if (which < KINOVEX_MOTION_AT0 || which > KINOVEX_MOTION_MAX_ACCEL) {
        return KINOVEX_MOTION_BAD_ARGUMENT;
    }
    const Servo* servo = namedAt(motion, i);
    if (servo == nullptr) {
        return KINOVEX_MOTION_NOT_FOUND;
    }
    // In the order of the constants from KINOVEX_MOTION_AT0 to KINOVEX_MOTION_MAX_ACCEL; the two
    // have to be changed together.
    const std::optional<double> values[] = {servo->at0,     servo->at254, servo->min,
                                            servo->max,     servo->home,  servo->maxSpeed,
                                            servo->maxAccel};
    const std::optional<double>& found = values[which];
    // A value the file leaves out gives the same status as a servo that does not exist. A null
    // value pointer only asks whether there is one.
    if (!found) {
        return KINOVEX_MOTION_NOT_FOUND;
    }
    if (value != nullptr) {
        *value = *found;
    }
    return KINOVEX_MOTION_OK;
}

double kinovex_motion_named_from_raw(const kinovex_motion* motion, size_t i, unsigned raw) {
    const Servo* servo = namedAt(motion, i);
    // The range is tested before the cast, which would turn 256 into 0 and give a believable
    // value. NaN is the answer because every ordinary number could be a real one.
    return servo != nullptr && raw <= 254 ? servo->fromRaw(static_cast<std::uint8_t>(raw))
                                          : std::nan("");
}

size_t kinovex_motion_controller_count(const kinovex_motion* motion) {
    return motion != nullptr ? motion->file.controllers.size() : 0;
}

const char* kinovex_motion_controller(const kinovex_motion* motion, size_t i, int* transport,
                                      unsigned* port, unsigned* servos) {
    const Controller* controller = controllerAt(motion, i);
    // As with named servos, null means no such controller and leaves the outputs alone.
    if (controller == nullptr) {
        return nullptr;
    }
    if (transport != nullptr) {
        *transport = controller->usb ? KINOVEX_MOTION_USB : KINOVEX_MOTION_SERIAL;
    }
    if (port != nullptr) {
        *port = controller->port;
    }
    if (servos != nullptr) {
        *servos = controller->servos;
    }
    return controller->name.c_str();
}

const char* kinovex_motion_controller_usb_serial(const kinovex_motion* motion, size_t i) {
    const Controller* controller = controllerAt(motion, i);
    return controller != nullptr && controller->usbSerial ? controller->usbSerial->c_str()
                                                          : nullptr;
}

// --- changes -------------------------------------------------------------------------------------

int kinovex_motion_set_pose(kinovex_motion* motion, const char* name, const unsigned* servos,
                            const unsigned* angles, size_t count, kinovex_motion_error** error) {
    return guarded(error, [&] {
        // An empty pose may be given with null arrays. The ranges of servos and angles are not
        // looked at here: commit applies the file's rules to them.
        if (motion == nullptr || (count > 0 && (servos == nullptr || angles == nullptr))) {
            return badArgument(error, "the motion, servos and angles must not be null");
        }
        if (const int status = nameCheck(error, name, "poses"); status != KINOVEX_MOTION_OK) {
            return status;
        }
        std::optional<unsigned> twice;
        Document pose = anglesObject(servos, angles, count, twice);
        // Has to be settled here, since the object holds each servo once and the check in commit
        // could not see the second one.
        if (twice) {
            return refuse(error, joinPath("poses", printable(name)),
                          "servo " + std::to_string(*twice) + " is named twice");
        }
        // Adds the pose, or replaces one of the same name whole: servos the old one had and the
        // new one lacks are gone.
        return putMember(motion, "poses", name, std::move(pose), error);
    });
}

int kinovex_motion_set_pose_values(kinovex_motion* motion, const char* name,
                                   const char* const* names, const double* values, size_t count,
                                   kinovex_motion_error** error) {
    return guarded(error, [&] {
        if (motion == nullptr || (count > 0 && (names == nullptr || values == nullptr))) {
            return badArgument(error, "the motion, names and values must not be null");
        }
        if (const int status = nameCheck(error, name, "poses"); status != KINOVEX_MOTION_OK) {
            return status;
        }
        std::optional<std::string> twice;
        Document pose;
        // A null among the names is the one fault valuesObject reports, hence the fixed message.
        if (valuesObject(names, values, count, pose, twice) != KINOVEX_MOTION_OK) {
            return badArgument(error, "a servo's name must not be null");
        }
        if (twice) {
            return refuse(error, joinPath("poses", printable(name)),
                          "servo " + printable(*twice) + " is named twice");
        }
        return putMember(motion, "poses", name, std::move(pose), error);
    });
}

int kinovex_motion_remove_pose(kinovex_motion* motion, const char* name,
                               kinovex_motion_error** error) {
    // The file without the pose goes through the full check again, and if that refuses it the pose
    // stays.
    return removeMember(motion, "poses", "pose", name, error);
}

kinovex_motion_steps* kinovex_motion_steps_new(void) {
    // The first value of steps is an array that has to be allocated, so the constructor can throw
    // and the nothrow form of new would not be enough.
    try {
        return new kinovex_motion_steps;
    } catch (...) {
        return nullptr;
    }
}

void kinovex_motion_steps_free(kinovex_motion_steps* steps) {
    delete steps;
}

int kinovex_motion_steps_add_pose(kinovex_motion_steps* steps, const char* pose, unsigned in_ms,
                                  unsigned hold_ms) {
    // The builders take no error, so guarded gets null and only the status comes back. Faults that
    // need words are kept until kinovex_motion_set_sequence, which has an error to put them in.
    return guarded(nullptr, [&] {
        if (steps == nullptr || pose == nullptr) {
            return KINOVEX_MOTION_BAD_ARGUMENT;
        }
        Document step = Document::object();
        step["pose"] = pose;
        stepTimes(step, in_ms, hold_ms);
        steps->steps.push_back(std::move(step));
        // An empty entry keeps twice in step with the steps, so that index i means the same step
        // in both.
        steps->twice.emplace_back();
        return KINOVEX_MOTION_OK;
    });
}

int kinovex_motion_steps_add_angles(kinovex_motion_steps* steps, const unsigned* servos,
                                    const unsigned* angles, size_t count, unsigned in_ms,
                                    unsigned hold_ms) {
    return guarded(nullptr, [&] {
        if (steps == nullptr || (count > 0 && (servos == nullptr || angles == nullptr))) {
            return KINOVEX_MOTION_BAD_ARGUMENT;
        }
        std::optional<unsigned> twice;
        Document step = Document::object();
        step["angles"] = anglesObject(servos, angles, count, twice);
        stepTimes(step, in_ms, hold_ms);
        steps->steps.push_back(std::move(step));
        // Remembered rather than refused, because the message should name the sequence and the
        // step's place in it, which are known only later.
        steps->twice.push_back(twice ? std::optional<std::string>(std::to_string(*twice))
                                     : std::nullopt);
        return KINOVEX_MOTION_OK;
    });
}

int kinovex_motion_steps_add_values(kinovex_motion_steps* steps, const char* const* names,
                                    const double* values, size_t count, unsigned in_ms,
                                    unsigned hold_ms) {
    return guarded(nullptr, [&] {
        if (steps == nullptr || (count > 0 && (names == nullptr || values == nullptr))) {
            return KINOVEX_MOTION_BAD_ARGUMENT;
        }
        std::optional<std::string> twice;
        Document object;
        if (const int status = valuesObject(names, values, count, object, twice);
            status != KINOVEX_MOTION_OK) {
            return status;
        }
        Document step = Document::object();
        step["angles"] = std::move(object);
        stepTimes(step, in_ms, hold_ms);
        steps->steps.push_back(std::move(step));
        // Made printable now, as the name goes straight into a message. A servo's number needs no
        // such care.
        steps->twice.push_back(twice ? std::optional<std::string>(printable(*twice))
                                     : std::nullopt);
        return KINOVEX_MOTION_OK;
    });
}

int kinovex_motion_steps_set_easing(kinovex_motion_steps* steps, int easing) {
    return guarded(nullptr, [&] {
        // Looked up before the test, so that a number that is no curve is refused like a missing
        // step. The curve is stored by name, as a file has it.
        const char* name = kinovex_motion_easing_name(easing);
        if (steps == nullptr || steps->steps.empty() || name == nullptr) {
            return KINOVEX_MOTION_BAD_ARGUMENT;
        }
        // Applies to the step added last, so a step has to be added before its curve or speed is
        // set.
        steps->steps.back()["easing"] = name;
        return KINOVEX_MOTION_OK;
    });
}

int kinovex_motion_steps_set_speed(kinovex_motion_steps* steps, unsigned speed) {
    return guarded(nullptr, [&] {
        if (steps == nullptr || steps->steps.empty()) {
            return KINOVEX_MOTION_BAD_ARGUMENT;
        }
        // Stored without a look at its range; a speed too high is refused when the steps become a
        // sequence.
        steps->steps.back()["speed"] = speed;
        return KINOVEX_MOTION_OK;
    });
}

int kinovex_motion_set_sequence(kinovex_motion* motion, const char* name, unsigned loop,
                                const kinovex_motion_steps* steps, kinovex_motion_error** error) {
    return guarded(error, [&] {
        if (motion == nullptr || steps == nullptr) {
            return badArgument(error, "the motion and the steps must not be null");
        }
        if (const int status = nameCheck(error, name, "sequences"); status != KINOVEX_MOTION_OK) {
            return status;
        }
        const std::string path = joinPath("sequences", printable(name));
        // The first step with a servo named twice is refused with its place, before the motion's
        // document is copied.
        for (std::size_t i = 0; i < steps->twice.size(); ++i) {
            if (steps->twice[i]) {
                return refuse(error, indexPath(joinPath(path, "steps"), i) + ".angles",
                              "servo " + *steps->twice[i] + " is named twice");
            }
        }
        Document sequence = Document::object();
        // A loop of 1 is left out as the default, which keeps the written file short; 0, until
        // stopped, is written.
        if (loop != 1) {
            sequence["loop"] = loop;
        }
        // Copied, so the same steps can be used for another sequence, added to, or freed
        // afterwards.
        sequence["steps"] = steps->steps;
        return putMember(motion, "sequences", name, std::move(sequence), error);
    });
}

int kinovex_motion_remove_sequence(kinovex_motion* motion, const char* name,
                                   kinovex_motion_error** error) {
    return removeMember(motion, "sequences", "sequence", name, error);
}

int kinovex_motion_set_limit(kinovex_motion* motion, unsigned servo, unsigned min, unsigned max,
                             kinovex_motion_error** error) {
    return guarded(error, [&] {
        if (motion == nullptr) {
            return badArgument(error, "the motion must not be null");
        }
        // Both bounds are always written, and whether they fit each other and the servo is left to
        // commit. A limit already there is replaced.
        Document limit = Document::object();
        limit["min"] = min;
        limit["max"] = max;
        return putMember(motion, "limits", std::to_string(servo), std::move(limit), error);
    });
}

int kinovex_motion_remove_limit(kinovex_motion* motion, unsigned servo,
                                kinovex_motion_error** error) {
    return guarded(error, [&] {
        if (motion == nullptr) {
            return badArgument(error, "the motion must not be null");
        }
        // Removing a limit that is not there is a success, unlike removing a missing pose. The
        // test also sees to it that the collection exists, which putMember needs.
        if (motion->file.limit(servo) == nullptr) {
            return KINOVEX_MOTION_OK;
        }
        return putMember(motion, "limits", std::to_string(servo), std::nullopt, error);
    });
}

int kinovex_motion_set_home(kinovex_motion* motion, const char* name,
                            kinovex_motion_error** error) {
    return guarded(error, [&] {
        if (motion == nullptr) {
            return badArgument(error, "the motion must not be null");
        }
        Document document = motion->file.document;
        // Null takes the home out of the file; erasing a key that is not there does nothing.
        // Otherwise only the name is stored, and commit checks the document with it.
        if (name == nullptr) {
            document.erase("home");
        } else {
            if (const int status = nameCheck(error, name, "home"); status != KINOVEX_MOTION_OK) {
                return status;
            }
            document["home"] = name;
        }
        return commit(motion, document, error);
    });
}

int kinovex_motion_set_speed(kinovex_motion* motion, unsigned speed, kinovex_motion_error** error) {
    return guarded(error, [&] {
        if (motion == nullptr) {
            return badArgument(error, "the motion must not be null");
        }
        Document document = motion->file.document;
        // The full unsigned value goes into the document, so that commit refuses 300 for what it
        // is and not for what a byte would make of it.
        document["speed"] = speed;
        return commit(motion, document, error);
    });
}

// --- options -------------------------------------------------------------------------------------

kinovex_motion_options* kinovex_motion_options_new(void) {
    return made<kinovex_motion_options>();
}

void kinovex_motion_options_free(kinovex_motion_options* options) {
    delete options;
}

int kinovex_motion_options_set_transport(kinovex_motion_options* options, int transport) {
    if (options == nullptr ||
        (transport != KINOVEX_MOTION_USB && transport != KINOVEX_MOTION_SERIAL)) {
        return KINOVEX_MOTION_BAD_ARGUMENT;
    }
    // Decides the largest frame and the default period only. It does not switch the library over:
    // with a null device the frames go where the library's own selection points
    // (librarySelection).
    options->transport = transport;
    return KINOVEX_MOTION_OK;
}

int kinovex_motion_options_set_servos(kinovex_motion_options* options, unsigned servos) {
    // Anything a byte can hold is taken; the transport's smaller limit is tested at the plan or
    // the play, as the transport may be set after this. 0 goes back to the file's count.
    if (options == nullptr || servos > 255) {
        return KINOVEX_MOTION_BAD_ARGUMENT;
    }
    options->servos = servos;
    return KINOVEX_MOTION_OK;
}

int kinovex_motion_options_set_rate(kinovex_motion_options* options, double rate) {
    // NaN fails both comparisons.
    if (options == nullptr || !(rate >= 0 && rate <= kMaxRate)) {
        return KINOVEX_MOTION_BAD_ARGUMENT;
    }
    // 0 is allowed and gives the transport's own period back.
    options->rate = rate;
    return KINOVEX_MOTION_OK;
}

int kinovex_motion_options_set_duration_ms(kinovex_motion_options* options, unsigned ms) {
    if (options == nullptr || ms > kMaxDurationMs) {
        return KINOVEX_MOTION_BAD_ARGUMENT;
    }
    options->durationMs = ms;
    // Kept apart from the value because 0 ms is a time like any other. Once set, a time shorter
    // than the servos' limits allow is refused instead of stretched.
    options->durationGiven = true;
    return KINOVEX_MOTION_OK;
}

int kinovex_motion_options_set_easing(kinovex_motion_options* options, int easing) {
    if (options == nullptr || kinovex_motion_easing_name(easing) == nullptr) {
        return KINOVEX_MOTION_BAD_ARGUMENT;
    }
    // The cast is sound because the name lookup above has found the number among the curves.
    options->easing = static_cast<Easing>(easing);
    options->easingGiven = true;
    return KINOVEX_MOTION_OK;
}

int kinovex_motion_options_set_speed(kinovex_motion_options* options, unsigned speed) {
    // Used by a move given by its angles; poses and sequences take their speed from the file.
    if (options == nullptr || speed > 254) {
        return KINOVEX_MOTION_BAD_ARGUMENT;
    }
    options->speed = static_cast<std::uint8_t>(speed);
    return KINOVEX_MOTION_OK;
}

int kinovex_motion_options_set_loop(kinovex_motion_options* options, long loop) {
    if (options == nullptr || loop < -1 ||
        (loop >= 0 && static_cast<unsigned long>(loop) > kMaxLoopOption)) {
        return KINOVEX_MOTION_BAD_ARGUMENT;
    }
    options->loop = loop;
    return KINOVEX_MOTION_OK;
}

int kinovex_motion_options_set_stop_flag(kinovex_motion_options* options,
                                         const volatile int* flag) {
    if (options == nullptr) {
        return KINOVEX_MOTION_BAD_ARGUMENT;
    }
    // Only the pointer is kept. The flag can be set before a play, which then stops at its first
    // look, and nothing here sets it back to 0. Null takes it away.
    options->stopFlag = flag;
    return KINOVEX_MOTION_OK;
}

int kinovex_motion_options_set_stop_callback(kinovex_motion_options* options,
                                             int (*stop)(void* context), void* context) {
    if (options == nullptr) {
        return KINOVEX_MOTION_BAD_ARGUMENT;
    }
    // May be set beside the flag; either one stops the play. During a wait on the steady clock it
    // is asked about every 10 ms, so it should return quickly.
    options->stop = stop;
    options->stopContext = context;
    return KINOVEX_MOTION_OK;
}

int kinovex_motion_options_set_progress(kinovex_motion_options* options,
                                        void (*progress)(void* context,
                                                         const kinovex_motion_frame_info* info),
                                        void* context) {
    if (options == nullptr) {
        return KINOVEX_MOTION_BAD_ARGUMENT;
    }
    // The information passed to the callback is a local of PlayClock::report and ends when the
    // callback returns, so what is wanted later has to be copied.
    options->progress = progress;
    options->progressContext = context;
    return KINOVEX_MOTION_OK;
}

int kinovex_motion_options_set_clock(kinovex_motion_options* options, int64_t (*now)(void* context),
                                     void (*wait_until)(void* context, int64_t deadline_ns),
                                     void* context) {
    // Both or neither: a deadline made from one clock means nothing to a wait on another. Two
    // nulls go back to the steady clock.
    if (options == nullptr || (now == nullptr) != (wait_until == nullptr)) {
        return KINOVEX_MOTION_BAD_ARGUMENT;
    }
    options->clockNow = now;
    options->clockWait = wait_until;
    options->clockContext = context;
    return KINOVEX_MOTION_OK;
}

int kinovex_motion_options_set_wait(kinovex_motion_options* options, int wait,
                                    unsigned timeout_ms) {
    if (options == nullptr || timeout_ms > kMaxDurationMs) {
        return KINOVEX_MOTION_BAD_ARGUMENT;
    }
    // The limit is stored even when wait is 0, when it has no effect. It counts the time for the
    // servos to come to rest after the last frame.
    options->wait = wait != 0;
    options->waitTimeoutMs = timeout_ms;
    return KINOVEX_MOTION_OK;
}

// --- planning ------------------------------------------------------------------------------------

void kinovex_motion_frames_free(kinovex_motion_frames* frames) {
    delete frames;
}

size_t kinovex_motion_frames_count(const kinovex_motion_frames* frames) {
    // The times have one entry a frame, so their number is the number of frames; angles has servos
    // times as many.
    return frames != nullptr ? frames->times.size() : 0;
}

unsigned kinovex_motion_frames_servos(const kinovex_motion_frames* frames) {
    return frames != nullptr ? frames->servos : 0;
}

int64_t kinovex_motion_frame_time_ns(const kinovex_motion_frames* frames, size_t i) {
    // -1 for a missing frame, because 0 is a real time in a plan that starts at 0.
    return frames != nullptr && i < frames->times.size() ? frames->times[i] : -1;
}

const unsigned char* kinovex_motion_frame_angles(const kinovex_motion_frames* frames, size_t i) {
    // The frames lie one after another: with 5 servos, frame 2 begins at byte 10. The pointer
    // covers servos bytes and holds until the frames are freed.
    return frames != nullptr && i < frames->times.size()
               ? frames->angles.data() + i * frames->servos
               : nullptr;
}

unsigned kinovex_motion_frame_loop(const kinovex_motion_frames* frames, size_t i) {
    return frames != nullptr && i < frames->loops.size() ? frames->loops[i] : 0;
}

unsigned kinovex_motion_frame_step(const kinovex_motion_frames* frames, size_t i) {
    return frames != nullptr && i < frames->steps.size() ? frames->steps[i] : 0;
}

unsigned kinovex_motion_frame_speed(const kinovex_motion_frames* frames, size_t i) {
    return frames != nullptr && i < frames->speeds.size() ? frames->speeds[i] : 0;
}

int kinovex_motion_plan_move(const unsigned char* start, unsigned servos,
                             const unsigned* move_servos, const unsigned* move_angles, size_t count,
                             const kinovex_motion_options* options, kinovex_motion_frames** frames,
                             kinovex_motion_error** error) {
    return guarded(error, [&] {
        const kinovex_motion_options& o = optionsOf(options);
        // No motion is involved, so null stands for the file and the count has only the
        // transport's limit to meet.
        if (const int status = planChecks(start, servos, nullptr, o, frames, error);
            status != KINOVEX_MOTION_OK) {
            return status;
        }
        Plan plan;
        Angles angles;
        if (const int status = moveAngles(move_servos, move_angles, count, servos, angles, error);
            status != KINOVEX_MOTION_OK) {
            return status;
        }
        // One step with an empty label; messages about it use the plan's default name, "the move".
        plan.steps.push_back(moveStep(std::move(angles), o, nullptr, o.speed, ""));
        return planFrames(plan, start, servos, o, frames, error);
    });
}

int kinovex_motion_plan_pose(const kinovex_motion* motion, const char* pose,
                             const unsigned char* start, unsigned servos,
                             const kinovex_motion_options* options, kinovex_motion_frames** frames,
                             kinovex_motion_error** error) {
    return planNamed(posePlan, motion, pose, start, servos, options, frames, error);
}

int kinovex_motion_plan_sequence(const kinovex_motion* motion, const char* sequence,
                                 const unsigned char* start, unsigned servos,
                                 const kinovex_motion_options* options,
                                 kinovex_motion_frames** frames, kinovex_motion_error** error) {
    // A null sequence name is let through to sequencePlan, which takes the file's only sequence
    // for it.
    return planNamed(sequencePlan, motion, sequence, start, servos, options, frames, error);
}

// --- playing -------------------------------------------------------------------------------------

kinovex_motion_outcome* kinovex_motion_outcome_new(void) {
    // An outcome can be used for one play after another, since each play clears it as it starts.
    return made<kinovex_motion_outcome>();
}

void kinovex_motion_outcome_free(kinovex_motion_outcome* outcome) {
    delete outcome;
}

unsigned kinovex_motion_outcome_frames(const kinovex_motion_outcome* outcome) {
    return outcome != nullptr ? outcome->frames : 0;
}

int kinovex_motion_outcome_stopped(const kinovex_motion_outcome* outcome) {
    return outcome != nullptr && outcome->stopped ? 1 : 0;
}

const char* kinovex_motion_outcome_where(const kinovex_motion_outcome* outcome) {
    // The text belongs to the outcome and is replaced by the next play that uses it.
    return outcome != nullptr ? outcome->where.c_str() : "";
}

int64_t kinovex_motion_outcome_largest_lateness_ns(const kinovex_motion_outcome* outcome) {
    return outcome != nullptr ? outcome->largest : 0;
}

int64_t kinovex_motion_outcome_median_lateness_ns(const kinovex_motion_outcome* outcome) {
    // The median and the p99 exist because playPlan asks the playback to keep every lateness; the
    // values are in nanoseconds, like the largest.
    return outcome != nullptr ? outcome->median : 0;
}

int64_t kinovex_motion_outcome_p99_lateness_ns(const kinovex_motion_outcome* outcome) {
    return outcome != nullptr ? outcome->p99 : 0;
}

unsigned kinovex_motion_outcome_skipped_frames(const kinovex_motion_outcome* outcome) {
    return outcome != nullptr ? outcome->skipped : 0;
}

int kinovex_motion_play_move(const kinovex_motion_device* device, const unsigned* move_servos,
                             const unsigned* move_angles, size_t count,
                             const kinovex_motion_options* options, kinovex_motion_outcome* outcome,
                             kinovex_motion_error** error) {
    return guarded(error, [&] {
        const kinovex_motion_options& o = optionsOf(options);
        DeviceChoice choice;
        unsigned servos = 0;
        // Comes before the angles are looked at, as it settles the frame's servo count, against
        // which moveAngles checks each servo.
        if (const int status = prepare(device, o, nullptr, choice, servos, outcome, error);
            status != KINOVEX_MOTION_OK) {
            return status;
        }
        Angles angles;
        if (const int status = moveAngles(move_servos, move_angles, count, servos, angles, error);
            status != KINOVEX_MOTION_OK) {
            return status;
        }
        Plan plan;
        plan.steps.push_back(moveStep(std::move(angles), o, nullptr, o.speed, ""));
        return playPlan(plan, servos, choice, o, outcome, error);
    });
}

int kinovex_motion_play_pose(const kinovex_motion* motion, const char* pose,
                             const kinovex_motion_device* device,
                             const kinovex_motion_options* options, kinovex_motion_outcome* outcome,
                             kinovex_motion_error** error) {
    // The options' time and curve apply to a pose, and the file's limits may refuse a time that is
    // too short for them (moveStep).
    return playNamed(posePlan, motion, pose, device, options, outcome, error);
}

int kinovex_motion_play_sequence(const kinovex_motion* motion, const char* sequence,
                                 const kinovex_motion_device* device,
                                 const kinovex_motion_options* options,
                                 kinovex_motion_outcome* outcome, kinovex_motion_error** error) {
    return playNamed(sequencePlan, motion, sequence, device, options, outcome, error);
}

int kinovex_motion_apply(const kinovex_motion* motion, const kinovex_motion_device* device,
                         const kinovex_motion_options* options, kinovex_motion_outcome* outcome,
                         kinovex_motion_error** error) {
    return guarded(error, [&] {
        const kinovex_motion_options& o = optionsOf(options);
        if (motion == nullptr) {
            return badArgument(error, "the motion must not be null");
        }
        DeviceChoice choice;
        unsigned servos = 0;
        if (const int status = prepare(device, o, &motion->file, choice, servos, outcome, error);
            status != KINOVEX_MOTION_OK) {
            return status;
        }
        // Asked before anything is written, so a device that cannot take limits is refused with
        // none of them changed. The library's operations need no such test.
        if (choice.caller && !choice.caller->canLimit()) {
            return badArgument(error, "apply needs a device with set_limits");
        }
        const MotionFile& file = motion->file;
        // Made for its stop test alone: with no playback it has no frames to report.
        PlayClock clock(o, nullptr, nullptr);
        for (const Limit& limit : file.limits) {
            // Looked at before each servo. Limits already written stay written, and where names
            // the first servo that was left out.
            if (clock.stopRequested()) {
                if (outcome != nullptr) {
                    outcome->stopped = true;
                    outcome->where = "before the limits of servo " + std::to_string(limit.servo);
                }
                return KINOVEX_MOTION_STOPPED;
            }
            const std::uint8_t code = choice.device().setConfigServo(
                static_cast<std::uint8_t>(limit.servo), limit.min, limit.max);
            // The first failure ends the call, before the move home: the servos are not moved
            // while their limits are only partly in place.
            if (code != 0) {
                const std::string where = "the limits of servo " + std::to_string(limit.servo);
                const std::string text = codeText("setConfigServo", choice.code(code));
                return hand(error, {KINOVEX_MOTION_DEVICE_FAILED, where, text, "",
                                    "device failure writing " + where + ": " + text,
                                    choice.code(code), "setConfigServo"});
            }
        }
        // Without a home there is nothing to play. The outcome stays cleared, with 0 frames, and
        // the call has succeeded.
        if (file.homeAngles.empty()) {
            return KINOVEX_MOTION_OK;
        }
        // Home is the pose the file names, or the servos' own home values.
        Plan plan;
        PlanStep home = moveStep(file.homeAngles, o, &file, file.speed,
                                 file.home ? "home pose " + quoted(*file.home) : "home");
        // With no time asked for, the file gives the time of the move home. inMsGiven stays false,
        // so it is not taken for the caller's own wish.
        if (!o.durationGiven) {
            home.inMs = homeMs(file);
        }
        plan.steps.push_back(std::move(home));
        return playPlan(plan, servos, choice, o, outcome, error);
    });
}

int kinovex_motion_capture(kinovex_motion* motion, const char* pose,
                           const kinovex_motion_device* device,
                           const kinovex_motion_options* options, unsigned char* angles,
                           kinovex_motion_error** error) {
    // Reads the servos once and stores what was read as a pose. The motion changes in the last
    // step only, so a refusal, a device failure or a stop on the way leaves it as it was.
    return guarded(error, [&] {
        const kinovex_motion_options& o = optionsOf(options);
        if (motion == nullptr) {
            return badArgument(error, "the motion must not be null");
        }
        if (const int status = nameCheck(error, pose, "poses"); status != KINOVEX_MOTION_OK) {
            return status;
        }
        // The name first, by the file's own rules, so that its fault is not blamed on the read.
        Document trial = motion->file.document;
        if (!trial.contains("poses")) {
            trial["poses"] = Document::object();
        }
        // Only the copy gets the empty pose. If the motion has one of this name already, its
        // angles are dropped here and replaced by those read.
        trial["poses"][pose] = Document::object();
        {
            MotionFile checked;
            Refusal refusal;
            if (!checkMotion(trial, checked, refusal)) {
                return refuse(error, refusal.where, refusal.text);
            }
        }
        DeviceChoice choice;
        unsigned servos = 0;
        if (const int status = prepare(device, o, &motion->file, choice, servos, nullptr, error);
            status != KINOVEX_MOTION_OK) {
            return status;
        }
        PlayClock clock(o, nullptr, nullptr);
        if (clock.stopRequested()) {
            return KINOVEX_MOTION_STOPPED;
        }
        // The count is within the transport's limit after prepare, at most 127, so the cast to a
        // byte in the call below loses nothing.
        std::vector<std::uint8_t> read(servos, 0), speeds(servos, 0);
        const std::uint8_t code = choice.device().getServos(read.data(), speeds.data(),
                                                            static_cast<std::uint8_t>(servos));
        if (code != 0) {
            const std::string text = codeText("getServos", choice.code(code));
            return hand(error, {KINOVEX_MOTION_DEVICE_FAILED, "reading the servos", text, "",
                                "device failure reading the servos: " + text, choice.code(code),
                                "getServos"});
        }
        // A stop asked for during the read is obeyed: what was read is not kept.
        if (clock.stopRequested()) {
            return KINOVEX_MOTION_STOPPED;
        }
        Document entries = Document::object();
        std::string summary;
        // Gathers the angles as text such as "0=90 1=45" for a refusal, so that a position set by
        // hand can still be written down.
        const auto note = [&summary](const std::string& name, const std::string& value) {
            summary += (summary.empty() ? "" : " ") + name + "=" + value;
        };
        if (!motion->file.named.empty()) {
            // Named servos are written by name, in their units, as kinovex-motion writes them.
            for (const Servo& servo : motion->file.named) {
                // One device is read here, so only servos of controller 0 have a value, and the
                // channel has to lie inside the frame that was read.
                if (servo.controller == 0 && servo.channel < servos) {
                    entries[servo.name] = valueDocument(servo, read[servo.channel]);
                    note(printable(servo.name), entries[servo.name].dump());
                }
            }
        } else {
            // Goes to the file's count and not the frame's. With options of 8 servos and a file of
            // 6, servos 0 to 5 are kept; frameServos has made sure that read is at least that
            // long.
            for (unsigned servo = 0; servo < motion->file.servos; ++servo) {
                entries[std::to_string(servo)] = read[servo];
                note(std::to_string(servo), std::to_string(read[servo]));
            }
        }
        trial["poses"][pose] = std::move(entries);
        const int status =
            commit(motion, trial, error,
                   " (the servos read " + summary + ", which the motion cannot hold; not changed)");
        if (status == KINOVEX_MOTION_OK && angles != nullptr) {
            // The raw angles of the whole frame, so the caller's array needs room for the frame's
            // count, which may be more than the file's. It is written only once the pose is in the
            // motion.
            std::memcpy(angles, read.data(), read.size());
        }
        return status;
    });
}

} // extern "C"
