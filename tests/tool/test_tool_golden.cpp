// KinovexCommand's output, byte for byte, against the simulator over both transports.
//
// Each session starts one simulator whose child is a small shell script running the session's
// command lines in order, so later cases see the controller as the earlier ones left it. Every
// run's stdout, stderr and exit status land in files of the session's own directory and are
// compared here: stdout and stderr exactly, and the exit status.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

const std::string kUsage =
    "Wrong Syntax! Usage:KinovexCommand [interface] [command] [commandparameters]\n"
    "[interface]:\tusb or uart\n"
    "[command]:\t\n"
    "setOne [servo nr] [servo angle] [servo speed]\n"
    "getOne [servo nr] [servo angle] [servo speed]\n"
    "setAll [servo angle 1] ... [servo angle 5] [servo speed 1] ... [servo speed 5]\n"
    "getAll [servo angle 1] ... [servo angle 5] [servo speed 1] ... [servo speed 5]\n"
    "setConf [servo nr] [servo angle] [servo speed]\n"
    "set the minima and maxima for the angle of one servo\n"
    "getConf [servo nr] [servo angle] [servo speed]\n"
    "return the minima and maxima for the angle of one servo\n"
    "noMotion\n"
    "Return if all servos in idle or in motion\n"
    "\n"
    "[servo nr] counting starts with 0 and [servo angle]/[servo speed] must be between 0 and 254 \n"
    "\n";

// --help and -h: every command with the numbers it takes, one word for each.
const std::string kHelp =
    "Usage: KinovexCommand usb|uart COMMAND [NUMBER...]\n"
    "       KinovexCommand --help|-h|--version\n"
    "\n"
    "One command, one operation of the controller; the outcome on standard output.\n"
    "  usb    the controller on USB\n"
    "  uart   the first serial port, \\\\.\\COM1 (on Linux the path in KINOVEX_COM1,\n"
    "         else /dev/ttyS0)\n"
    "\n"
    "Commands:\n"
    "  setOne SERVO ANGLE SPEED    move one servo to ANGLE at SPEED\n"
    "  getOne SERVO                read one servo's target angle and its speed\n"
    "  setAll ANGLE0 ANGLE1 ANGLE2 ANGLE3 ANGLE4 SPEED0 SPEED1 SPEED2 SPEED3 SPEED4\n"
    "                              move servos 0 to 4 at once: five angles, then five speeds\n"
    "  getAll                      read servos 0 to 4 (shown as #1 to #5)\n"
    "  setConf SERVO MIN MAX       keep one servo's angle from MIN to MAX\n"
    "  getConf SERVO               read one servo's angle limits\n"
    "  noMotion                    1 when no servo moves, 0 while one does\n"
    "\n"
    "SERVO counts from 0; ANGLE, SPEED, MIN and MAX run from 0 to 254 (SPEED 0 is the\n"
    "slowest). Every NUMBER is plain decimal digits.\n"
    "Exit status: 0 carried out, 1 a malformed command line (the usage text),\n"
    "2 the operation failed (the reason on standard error).\n"
    "KINOVEX_USB_SERIAL picks a USB controller by its serial number; KINOVEX_DEBUG=1\n"
    "shows the library's trace on standard error.\n";

const std::string kWriteError = "\nError Write Device\n";
const std::string kReadError = "\nError Read Device\n";

// What standard error says after a failed operation, by its cause.
const std::string kRefused =
    "KinovexCommand: value refused: 255 is not an angle, speed or limit (0 to 254)\n";
const std::string kUsbNotFound = "KinovexCommand: controller not found: no Kinovex controller on "
                                 "USB could be opened (KINOVEX_DEBUG=1 tells why)\n";
const std::string kPortNotOpened = "KinovexCommand: controller not found: the serial port could "
                                   "not be opened (KINOVEX_DEBUG=1 tells why)\n";
const std::string kUsbNoAnswer = "KinovexCommand: no answer: the controller sent no valid reply\n";
const std::string kSerialNoAnswer =
    "KinovexCommand: no answer: the controller sent no valid reply within 1000 ms\n";
const std::string kUsbNotTaken =
    "KinovexCommand: not taken: the controller did not take the command\n";
const std::string kSerialNotTaken =
    "KinovexCommand: not taken: the command was not sent in full or not acknowledged\n";

// One command line: its arguments after the program name, what it prints on standard output,
// its exit status and what it writes to standard error.
struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
    std::string err = "";
};

struct Session {
    std::string name;
    std::vector<std::string> sim; // transport word of the simulator and its options
    std::vector<Case> cases;
    std::string environment = ""; // assignments that precede every command line
    // The cases must not reach the controller: the simulator's log stays empty through them,
    // and a command after them shows that the log records requests.
    bool untouched = false;
};

// The reason of a failed read or write by the interface word, as standard error gives it.
std::string reason(const std::string& word, bool read) {
    if (word == "usb") {
        return read ? "no answer: the controller sent no valid reply"
                    : "not taken: the controller did not take the command";
    }
    return read ? "no answer: the controller sent no valid reply within 1000 ms"
                : "not taken: the command was not sent in full or not acknowledged";
}

// A failed read or write of one servo after servo 0 names a servo the controller lacks as a cause
// too (without asking the controller anything more).
std::string beyond(const std::string& word, bool read, const std::string& servo) {
    return "KinovexCommand: " + reason(word, read) + " (or servo " + servo +
           " is beyond the controller's servos: they count from 0)\n";
}

// The same conversation over either interface word; the simulator starts with every servo at
// angle 127, speed 127, limits 0..254.
std::vector<Case> conversation(const std::string& word) {
    return {
        // Malformed command lines: no output, or the usage text; the controller is not asked.
        {{}, "", 1},
        {{"USB"}, "", 1},
        {{"Uart", "getAll"}, "", 1},
        {{word}, kUsage, 1},
        {{word, "getall"}, kUsage, 1},
        {{word, "setAll", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, kUsage, 1},
        {{word, "setOne", "1", "2"}, kUsage, 1},
        {{word, "getOne"}, kUsage, 1},
        {{word, "setConf", "1", "2"}, kUsage, 1},
        {{word, "getConf"}, kUsage, 1},
        // --help, -h and --version as the one argument; elsewhere they are unknown words.
        {{"--help"}, kHelp, 0},
        {{"-h"}, kHelp, 0},
        {{"--version"}, "KinovexCommand " KINOVEX_PROJECT_VERSION "\n", 0},
        {{word, "--help"}, kUsage, 1},
        {{"--help", word}, "", 1},
        {{"--version", word}, "", 1},

        {{word, "getOne", "3"}, "\nSuccess Read Device\nValue: 127\nSpeed: 127\n", 0},
        {{word, "setAll", "10", "20", "30", "40", "50", "0", "1", "2", "3", "254"},
         "Success Write Device\n",
         0},
        // Extra arguments are ignored, malformed or not; the lines count from 1.
        {{word, "getAll", "7", "x", ""},
         "Success Read Device\n#1: Value: 10 Speed: 0\n#2: Value: 20 Speed: 1\n"
         "#3: Value: 30 Speed: 2\n#4: Value: 40 Speed: 3\n#5: Value: 50 Speed: 254\n",
         0},
        {{word, "setAll", "1", "2", "3", "4", "255", "5", "6", "7", "8", "9"},
         kWriteError,
         2,
         kRefused},
        {{word, "setOne", "2", "120", "10"}, "\nSuccess Write Device\n", 0},
        {{word, "getOne", "2"}, "\nSuccess Read Device\nValue: 120\nSpeed: 10\n", 0},
        // 255 is a number, which the library refuses; nothing changes on the controller.
        {{word, "setOne", "0", "255", "10"}, kWriteError, 2, kRefused},
        {{word, "setOne", "0", "10", "255"}, kWriteError, 2, kRefused},
        {{word, "getOne", "0"}, "\nSuccess Read Device\nValue: 10\nSpeed: 0\n", 0},
        // The edges of the numbers, leading zeros, and servo number 255 (never tested).
        {{word, "setOne", "0", "254", "0"}, "\nSuccess Write Device\n", 0},
        {{word, "getOne", "0"}, "\nSuccess Read Device\nValue: 254\nSpeed: 0\n", 0},
        {{word, "setOne", "0", "0", "254"}, "\nSuccess Write Device\n", 0},
        {{word, "getOne", "0"}, "\nSuccess Read Device\nValue: 0\nSpeed: 254\n", 0},
        {{word, "setOne", "000", "0044", "07"}, "\nSuccess Write Device\n", 0},
        {{word, "getOne", "0", "extra"}, "\nSuccess Read Device\nValue: 44\nSpeed: 7\n", 0},
        {{word, "setConf", "4", "20", "200"}, "\nSuccess Write Device Config\n", 0},
        {{word, "getConf", "4"}, "\nSuccess Read Device\nMin: 20\nMax: 200\n", 0},
        {{word, "setConf", "4", "255", "200"}, kWriteError, 2, kRefused},
        {{word, "setConf", "4", "20", "255"}, kWriteError, 2, kRefused},
        {{word, "getConf", "4"}, "\nSuccess Read Device\nMin: 20\nMax: 200\n", 0},
        {{word, "noMotion"}, "Success Read Device\nServo not in Motion: 1\n", 0},
    };
}

// A minimum above the maximum, and servo 7 of a controller with 5: the controller refuses or
// stays silent, and standard error says what to check. Each waits out the transport's limit.
std::vector<Case> beyondLimits(const std::string& word) {
    return {
        {{word, "setConf", "4", "200", "20"},
         kWriteError,
         2,
         "KinovexCommand: not taken: the minimum 200 is above the maximum 20 (setConf SERVO MIN "
         "MAX)\n"},
        {{word, "getConf", "4"}, "\nSuccess Read Device\nMin: 0\nMax: 254\n", 0},
        {{word, "getOne", "7"}, kReadError, 2, beyond(word, true, "7")},
        {{word, "setOne", "7", "1", "1"}, kWriteError, 2, beyond(word, false, "7")},
    };
}

// Each synopsis of --help as it reads, with 1 for every number: carried out. A controller of 3
// servos: the commands on five fail, and standard error says the count may be the cause.
std::vector<Case> synopses(const std::string& word) {
    const std::string fewer = " (or the controller has fewer than 5 servos)\n";
    return {
        {{word, "setOne", "1", "1", "1"}, "\nSuccess Write Device\n", 0},
        {{word, "getOne", "1"}, "\nSuccess Read Device\nValue: 1\nSpeed: 1\n", 0},
        {{word, "setAll", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1"},
         kWriteError,
         2,
         "KinovexCommand: " + reason(word, false) + fewer},
        {{word, "getAll"}, kReadError, 2, "KinovexCommand: " + reason(word, true) + fewer},
        {{word, "setConf", "1", "1", "1"}, "\nSuccess Write Device Config\n", 0},
        {{word, "getConf", "1"}, "\nSuccess Read Device\nMin: 1\nMax: 1\n", 0},
        {{word, "noMotion"}, "Success Read Device\nServo not in Motion: 1\n", 0},
    };
}

// Every number argument of every command word, each malformed in turn while the others are
// valid: the usage text, the argument named on standard error, exit status 1.
std::vector<Case> malformedNumbers(const std::string& word) {
    const std::vector<std::pair<std::string, int>> commands = {
        {"setOne", 3}, {"getOne", 1}, {"setAll", 10}, {"setConf", 3}, {"getConf", 1}};
    // Out of range, signed, not digits, not whole, exponent, empty, beyond 32 bits (44 when cut
    // to 32 and then 8 bits), blanks, a sign, hexadecimal, a trailing letter.
    const std::vector<std::string> malformed = {
        "300", "-1", "abc",  "1.5", "1e2", "",    "4294967340",          " 7",
        "7 ",  "+7", "0x10", "256", "10x", "x10", "99999999999999999999"};
    std::vector<Case> cases;
    for (const auto& [command, count] : commands) {
        for (int position = 0; position < count; ++position) {
            for (const std::string& bad : malformed) {
                std::vector<std::string> args{word, command};
                for (int i = 0; i < count; ++i) {
                    args.push_back(i == position ? bad : "1");
                }
                cases.push_back(
                    {args, kUsage, 1,
                     "KinovexCommand: \"" + bad + "\" is not a number from 0 to 255\n"});
            }
        }
    }
    // The first malformed argument is the one named; one line, whatever the argument holds.
    cases.push_back({{word, "setOne", "abc", "300", "x"},
                     kUsage,
                     1,
                     "KinovexCommand: \"abc\" is not a number from 0 to 255\n"});
    cases.push_back({{word, "setOne", "0", "1\n2", "3"},
                     kUsage,
                     1,
                     "KinovexCommand: \"1\\n2\" is not a number from 0 to 255\n"});
    // Full-width digits, which the ANSI code page's best fit turns into "120" on Windows.
    cases.push_back({{word, "setOne", "0", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x90", "10"},
                     kUsage,
                     1,
                     "KinovexCommand: \"\\xef\\xbc\\x91\\xef\\xbc\\x92\\xef\\xbc\\x90\" is not a "
                     "number from 0 to 255\n"});
    // A C1 control in UTF-8 (CSI), which a terminal would obey: shown as bytes.
    cases.push_back({{word, "getOne",
                      "\xc2\x9b"
                      "2J"},
                     kUsage,
                     1,
                     "KinovexCommand: \"\\xc2\\x9b2J\" is not a number from 0 to 255\n"});
    cases.push_back({{word, "getOne", "\"q\"\\"},
                     kUsage,
                     1,
                     "KinovexCommand: \"\\\"q\\\"\\\\\" is not a number from 0 to 255\n"});
    return cases;
}

// Every error text of the seven commands, with the reason standard error gives for each; a read
// or write of all five servos that failed names a controller of fewer servos as a cause too.
std::vector<Case> failing(const std::string& word, const std::string& prefix,
                          const std::string& readReason, const std::string& writeReason,
                          bool allServosHint = false) {
    const std::string read = prefix + kReadError;
    const std::string write = prefix + kWriteError;
    const auto all = [allServosHint](const std::string& reasonLine) {
        return allServosHint ? reasonLine.substr(0, reasonLine.size() - 1) +
                                   " (or the controller has fewer than 5 servos)\n"
                             : reasonLine;
    };
    return {
        {{word, "setAll", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
         write,
         2,
         all(writeReason)},
        {{word, "getAll"}, read, 2, all(readReason)},
        {{word, "getOne", "0"}, read, 2, readReason},
        {{word, "setOne", "0", "1", "2"}, write, 2, writeReason},
        {{word, "setConf", "0", "1", "2"}, write, 2, writeReason},
        {{word, "getConf", "0"}, read, 2, readReason},
        {{word, "noMotion"}, read, 2, readReason},
    };
}

// gtest shows a session by its name, not by its bytes.
void PrintTo(const Session& session, std::ostream* os) {
    *os << session.name;
}

std::vector<Session> sessions() {
    std::vector<Session> all{
        {"serial", {"serial"}, conversation("uart")},
        {"usb", {"usb"}, conversation("usb")},
        {"serial_malformed", {"serial"}, malformedNumbers("uart"), "", true},
        {"usb_malformed", {"usb"}, malformedNumbers("usb"), "", true},
        {"usb_three_servos", {"usb", "--servos", "3"}, synopses("usb")},
        {"usb_beyond", {"usb"}, beyondLimits("usb")},
        {"serial_beyond", {"serial"}, beyondLimits("uart")},
        // A reply that begins with neither "1" nor "0" leaves the tool's flag at its 0.
        {"serial_garbage",
         {"serial", "--garbage"},
         {{{"uart", "noMotion"}, "Success Read Device\nServo not in Motion: 0\n", 0}}},
    };
    // A controller that cannot be reached keeps no state between commands, and most commands
    // wait out a limit: one session per command, so that they run side by side.
    const std::vector<Session> failingBy{
        {"usb_absent", {"usb", "--absent"}, failing("usb", "", kUsbNotFound, kUsbNotFound)},
        // A port that cannot be opened: the serial driver's line comes first.
        {"serial_absent",
         {"serial"},
         failing("uart", "unable to open comport\n", kPortNotOpened, kPortNotOpened),
         "KINOVEX_COM1=/nonexistent/kinovex-port"},
        {"usb_silent", {"usb", "--stall"}, failing("usb", "", kUsbNoAnswer, kUsbNotTaken, true)},
        {"serial_silent",
         {"serial", "--silent"},
         failing("uart", "", kSerialNoAnswer, kSerialNotTaken, true)},
    };
    for (const Session& s : failingBy) {
        for (const Case& c : s.cases) {
            all.push_back({s.name + "_" + c.args[1], s.sim, {c}, s.environment, s.untouched});
        }
    }
    return all;
}

std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string describe(const Case& c) {
    std::string s = "KinovexCommand";
    for (const auto& a : c.args) {
        s += " " + shellQuote(a);
    }
    return s;
}

// Runs argv and returns its wait status.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    for (const auto& a : argv) {
        cargv.push_back(const_cast<char*>(a.c_str()));
    }
    cargv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

class ToolGolden : public ::testing::TestWithParam<Session> {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kinovex-tool-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // umockdev leaves its test beds under TMPDIR; keep them in this session's directory.
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (!HasFailure()) {
            run({"/bin/rm", "-rf", dir_});
        }
    }
    std::string dir_;
};

TEST_P(ToolGolden, OutputByteForByte) {
    const Session& session = GetParam();

    std::ofstream script(dir_ + "/cases.sh");
    script << "tool=$1 dir=$2\n";
    for (std::size_t i = 0; i < session.cases.size(); ++i) {
        script << session.environment << (session.environment.empty() ? "" : " ") << "\"$tool\"";
        for (const auto& a : session.cases[i].args) {
            script << ' ' << shellQuote(a);
        }
        const std::string base = "\"$dir/" + std::to_string(i);
        script << " >" << base << ".out\" 2>" << base << ".err\"; echo $? >" << base << ".rc\"\n";
    }
    const std::string log = dir_ + "/sim.log";
    if (session.untouched) {
        script << "cp \"$dir/sim.log\" \"$dir/sim.log.cases\"\n"
               << "\"$tool\" " << session.cases.front().args.front() << " getAll >/dev/null\n";
    }
    script.close();

    std::vector<std::string> argv{KINOVEX_SIM};
    argv.insert(argv.end(), session.sim.begin(), session.sim.end());
    if (session.untouched) {
        argv.insert(argv.end(), {"--log", log});
    }
    argv.insert(argv.end(), {"--", "/bin/sh", dir_ + "/cases.sh", KINOVEX_COMMAND, dir_});
    const int status = run(argv);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the simulator failed, wait status " << status;

    for (std::size_t i = 0; i < session.cases.size(); ++i) {
        const Case& c = session.cases[i];
        const std::string base = dir_ + "/" + std::to_string(i);
        EXPECT_EQ(readFile(base + ".out"), c.out) << describe(c);
        EXPECT_EQ(readFile(base + ".err"), c.err) << describe(c);
        EXPECT_EQ(readFile(base + ".rc"), std::to_string(c.status) + "\n") << describe(c);
    }
    if (session.untouched) {
        EXPECT_EQ(readFile(log + ".cases"), "") << "requests reached the simulator";
        EXPECT_NE(readFile(log), "") << "the simulator's log records no request at all";
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, ToolGolden, ::testing::ValuesIn(sessions()),
                         [](const auto& info) { return info.param.name; });

} // namespace
