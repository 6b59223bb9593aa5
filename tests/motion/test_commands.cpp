// kinovex-motion's commands, from the command line's words to what reaches the controller, over a
// scripted controller on a clock that only moves when waited on: one table of cases.
#include "cli_options.h"
#include "commands.h"
#include "motion_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace kinovex::motion;

class StepClock : public Clock {
  public:
    explicit StepClock(Nanos stopAt) : stopAt_(stopAt) {}
    Nanos now() override { return now_; }
    bool waitUntil(Nanos deadline) override {
        if (stopAt_ >= 0 && deadline >= stopAt_) {
            now_ = std::max(now_, stopAt_);
            stopped_ = true;
            return false;
        }
        now_ = std::max(now_, deadline);
        return true;
    }
    bool stopRequested() override { return stopped_; }
    const char* stopName() const override { return "SIGINT"; }

  private:
    Nanos now_ = 0;
    Nanos stopAt_;
    bool stopped_ = false;
};

// Every call in a line of a log: "get", "set 10 127 ... / 254 127 ...", "limits? 4", "limits 4
// 60 180", "rest?". Speeds read back 127 for every servo, as the simulator's.
class ScriptedController : public Device {
  public:
    std::uint8_t getServos(std::uint8_t* angles, std::uint8_t* speeds,
                           std::uint8_t count) override {
        log.push_back("get");
        for (unsigned i = 0; i < count; ++i) {
            angles[i] = 127;
            speeds[i] = 127;
        }
        return failRead;
    }
    std::uint8_t setServos(std::uint8_t* angles, std::uint8_t*, std::uint8_t) override {
        ++frames;
        last = angles[0];
        return 0;
    }
    std::uint8_t setConfigServo(std::uint8_t servo, std::uint8_t min, std::uint8_t max) override {
        log.push_back("limits " + std::to_string(servo) + " " + std::to_string(min) + " " +
                      std::to_string(max));
        return 0;
    }
    std::uint8_t getConfigServo(std::uint8_t servo, std::uint8_t* min, std::uint8_t* max) override {
        log.push_back("limits? " + std::to_string(servo));
        const auto it = limits.find(servo);
        *min = it == limits.end() ? 0 : it->second.first;
        *max = it == limits.end() ? 254 : it->second.second;
        return 0;
    }
    std::uint8_t isNotInMotion(std::uint8_t* atRest) override {
        *atRest = ++questions >= restAfter;
        return 0;
    }

    std::uint8_t failRead = 0;
    std::map<unsigned, std::pair<std::uint8_t, std::uint8_t>> limits;
    unsigned restAfter = 1;
    unsigned questions = 0;
    unsigned frames = 0; // setServos calls, the speeds' restore included
    std::uint8_t last = 0;
    std::vector<std::string> log; // every call but setServos
};

std::string readBack(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
    }
    std::fclose(file);
    return text;
}

constexpr const char* kFile =
    R"({"format": "kinovex-motion", "version": 1, "servos": 5,
        "limits": {"0": {"min": 20, "max": 200}}, "home": "rest",
        "poses": {"rest": {"0": 30}, "low": {"0": 25}},
        "sequences": {"s": {"steps": [{"pose": "low", "in_ms": 100}]}}})";
// A version 2 file that says how its home is reached.
constexpr const char* kHomeFile =
    R"({"format": "kinovex-motion", "version": 2, "servos": 5, "home_in_ms": 400,
        "easing": "linear", "home": "rest", "poses": {"rest": {"0": 30}}})";

TEST(MotionCommands, FromTheCommandLineToTheController) {
    const std::string file =
        (std::filesystem::temp_directory_path() /
         ("kinovex-commands-" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".json"))
            .string();
    { std::ofstream(file) << kFile; }
    const std::string homeFile = file + ".home.json";
    { std::ofstream(homeFile) << kHomeFile; }
    struct Case {
        std::vector<std::string> words; // after the program's name; FILE stands for the file
        std::uint8_t failRead;
        unsigned restAfter;
        Nanos stopAt;
        int outcome; // -1: refused by the command line; else an Outcome
        unsigned frames;
        std::vector<std::string> log;
        std::string out; // contained in the standard output
        std::string err; // the standard error, whole
    };
    const std::string usb = "check that it is plugged in and that the udev rule 70-kinovex.rules "
                            "gives you access (install it, then replug the controller)";
    const Case cases[] = {
        // Servo 4 is held to 60..180 by the controller: refused before any frame.
        {{"move", "4=20", "--in", "100"},
         0,
         1,
         -1,
         1,
         0,
         {"get", "limits? 4"},
         "",
         "kinovex-motion: the move: servo 4 to 20 is outside its limits 60 to 180 (the "
         "controller's); nothing sent\n"},
        // Two frames, then the speeds read given back.
        {{"move", "0=200", "--in", "40"}, 0, 1, -1, 0, 3, {"get", "limits? 0"}, "", ""},
        {{"--verbose", "move", "0=200", "--in", "40"},
         0,
         1,
         -1,
         0,
         3,
         {"get", "limits? 0"},
         "lateness: median 0.00 ms, p99 0.00 ms, largest 0.00 ms; 0 frames skipped",
         ""},
        // --wait asks until the controller says its servos rest; still moving: exit 2.
        {{"move", "0=200", "--in", "40", "--wait"}, 0, 3, -1, 0, 3, {"get", "limits? 0"}, "", ""},
        {{"move", "0=200", "--in", "40", "--wait", "--wait-timeout", "100"},
         0,
         1000,
         -1,
         2,
         3,
         {"get", "limits? 0"},
         "",
         "kinovex-motion: the servos were still moving 0.100 s after the last frame of the move, "
         "frame 2 of 2 (see --wait-timeout)\n"},
        // apply: the limits, then home in 2000 ms (100 frames and the restore), or as asked.
        {{"apply", "FILE"},
         0,
         1,
         -1,
         0,
         101,
         {"limits 0 20 200", "get"},
         "FILE: at home pose \"rest\"",
         ""},
        {{"apply", "FILE", "--in", "0"}, 0, 1, -1, 0, 2, {"limits 0 20 200", "get"}, "", ""},
        // The file's home_in_ms: 20 frames and the restore; --in still wins.
        {{"apply", "HOMEFILE"}, 0, 1, -1, 0, 21, {"get", "limits? 0"}, "at home pose \"rest\"", ""},
        {{"apply", "HOMEFILE", "--in", "100"}, 0, 1, -1, 0, 6, {"get", "limits? 0"}, "", ""},
        // The file's limits stand for the controller's: not read.
        {{"play", "FILE"}, 0, 1, -1, 0, 6, {"get"}, "", ""},
        {{"pose", "FILE", "low", "--in", "60"}, 0, 1, -1, 0, 4, {"get"}, "", ""},
        // A stop between frames: the speeds are given back all the same.
        {{"move", "0=200", "--in", "1000"},
         0,
         1,
         110,
         3,
         6,
         {"get", "limits? 0"},
         "",
         "kinovex-motion: stopped by SIGINT in the move, after frame 5 of 50; the servos hold "
         "the last frame sent\n"},
        // A device failure says what to check, as the panel and Python do.
        {{"move", "0=1"},
         1,
         1,
         -1,
         2,
         0,
         {"get"},
         "",
         "kinovex-motion: device failure in the move, reading the servos: getServos returned 1 "
         "SERVO_ERR_OPEN (the controller is unreachable); the USB controller was not found: " +
             usb + "\n"},
        {{"--transport", "uart", "move", "0=1"},
         2,
         1,
         -1,
         2,
         0,
         {"get"},
         "",
         "kinovex-motion: device failure in the move, reading the servos: getServos returned 2 "
         "SERVO_ERR_READ (no valid reply came back); the controller did not answer: check the "
         "cable, that the controller is powered, the port mapping and the line (9600 baud) (or "
         "the controller has fewer than 5 servos: see --servos)\n"},
        {{"check", "FILE"}, 0, 1, -1, 0, 0, {}, "a motion file for 5 servos", ""},
        // The command line's own refusals: its table holds each command's words and options.
        {{"move"},
         0,
         1,
         -1,
         -1,
         0,
         {},
         "",
         "usage: move SERVO=ANGLE... [--in MS] [--easing NAME] [--speed S]"},
        {{"apply", "FILE", "x"},
         0,
         1,
         -1,
         -1,
         0,
         {},
         "",
         "usage: apply FILE [--in MS] [--easing NAME]"},
        {{"check", "FILE", "--wait"}, 0, 1, -1, -1, 0, {}, "", "--wait is not an option of check"},
        {{"--wait", "move", "0=1"}, 0, 1, -1, -1, 0, {}, "", "--wait belongs after the command"},
        {{"dance"},
         0,
         1,
         -1,
         -1,
         0,
         {},
         "",
         "unknown command \"dance\": move, pose, play, check, capture, apply or upgrade"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"kinovex-motion"};
        std::string trace;
        for (const std::string& word : c.words) {
            words.push_back(word == "FILE" ? file : word == "HOMEFILE" ? homeFile : word);
            trace += " " + word;
        }
        SCOPED_TRACE(trace);
        std::vector<const char*> argv;
        for (const std::string& word : words) {
            argv.push_back(word.c_str());
        }
        CliOptions options;
        std::string error;
        const ParseResult parsed =
            parseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
        if (c.outcome < 0) {
            EXPECT_EQ(parsed, ParseResult::Error);
            EXPECT_EQ(error, c.err);
            continue;
        }
        ASSERT_EQ(parsed, ParseResult::Run) << error;
        ScriptedController device;
        device.limits[4] = {60, 180};
        device.failRead = c.failRead;
        device.restAfter = c.restAfter;
        StepClock clock(c.stopAt * 1'000'000);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(out != nullptr && err != nullptr);
        const Outcome outcome = runCommand(options, device, clock, out, err);
        const std::string outText = readBack(out), errText = readBack(err);
        EXPECT_EQ(static_cast<int>(outcome), c.outcome);
        EXPECT_EQ(device.frames, c.frames);
        EXPECT_EQ(device.log, c.log);
        std::string wantOut = c.out;
        if (const std::size_t at = wantOut.find("FILE"); at != std::string::npos) {
            wantOut.replace(at, 4, file);
        }
        EXPECT_NE(outText.find(wantOut), std::string::npos) << outText;
        EXPECT_EQ(errText, c.err);
    }
    std::filesystem::remove(file);
    std::filesystem::remove(homeFile);
}

// A file of two controllers: each gets its own servos' frames, one each a period, every step as
// long as the slower one needs, and its speeds back at the end.
TEST(MotionCommands, PlaysEachControllerItsOwnServosTogether) {
    const std::string file =
        (std::filesystem::temp_directory_path() /
         ("kinovex-two-" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".json"))
            .string();
    std::ofstream(file) << R"({"format": "kinovex-motion", "version": 2,
        "controllers": {"arm": {"transport": "usb", "usb_serial": "A*", "servos": 3},
                        "hand": {"transport": "uart", "port": 2, "servos": 2}},
        "servos": {"base": {"channel": 2, "controller": "arm", "max_speed": 500},
                   "grip": {"channel": 0, "controller": "hand"}},
        "sequences": {"s": {"steps": [{"angles": {"base": 227, "grip": 10}, "easing": "linear"},
                                      {"angles": {"grip": 200}, "in_ms": 40,
                                       "easing": "linear"}]}}})";
    const char* argv[] = {"kinovex-motion", "play", file.c_str(), "--wait"};
    CliOptions options;
    std::string error;
    ASSERT_EQ(parseOptions(4, argv, options, error), ParseResult::Run) << error;
    // The play owns the devices it is handed: these hand on to controllers the test keeps.
    struct Forward : Device {
        explicit Forward(ScriptedController& to) : to(to) {}
        std::uint8_t getServos(std::uint8_t* a, std::uint8_t* s, std::uint8_t n) override {
            return to.getServos(a, s, n);
        }
        std::uint8_t setServos(std::uint8_t* a, std::uint8_t* s, std::uint8_t n) override {
            return to.setServos(a, s, n);
        }
        std::uint8_t setConfigServo(std::uint8_t s, std::uint8_t lo, std::uint8_t hi) override {
            return to.setConfigServo(s, lo, hi);
        }
        std::uint8_t getConfigServo(std::uint8_t s, std::uint8_t* lo, std::uint8_t* hi) override {
            return to.getConfigServo(s, lo, hi);
        }
        std::uint8_t isNotInMotion(std::uint8_t* atRest) override {
            return to.isNotInMotion(atRest);
        }
        ScriptedController& to;
    };
    std::deque<ScriptedController> controllers;
    std::vector<ScriptedController*> made;
    std::vector<std::string> names;
    const ControllerDevices devices = [&](const Controller& controller) {
        names.push_back(controller.name + (controller.usb ? " usb" : " uart") +
                        std::to_string(controller.port));
        controllers.emplace_back();
        controllers.back().restAfter = 2;
        made.push_back(&controllers.back());
        return std::unique_ptr<Device>(new Forward(controllers.back()));
    };
    ScriptedController unused;
    StepClock clock(-1);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const Outcome outcome = runCommand(options, unused, clock, out, err, devices);
    readBack(out);
    EXPECT_EQ(readBack(err), "");
    EXPECT_EQ(outcome, Outcome::Done);
    EXPECT_EQ(names, (std::vector<std::string>{"arm usb0", "hand uart2"}));
    ASSERT_EQ(made.size(), 2u);
    // base: 100 raw at 500 a second, 200 ms (10 frames), which grip's step takes too; then 40 ms
    // (2 frames); then each its restore.
    EXPECT_EQ(made[0]->frames, 13u);
    EXPECT_EQ(made[1]->frames, 13u);
    EXPECT_EQ(made[1]->last, 200);
    // --wait: each asked until it rests.
    EXPECT_EQ(made[0]->questions, 2u);
    EXPECT_EQ(made[1]->questions, 2u);
    EXPECT_TRUE(unused.log.empty() && unused.frames == 0);
    std::filesystem::remove(file);
}

} // namespace
