// KinovexCommand's output, byte for byte, against the simulator over both transports.
//
// Each session starts one simulator whose child is a small shell script running the session's
// command lines in order, so later cases see the controller as the earlier ones left it. Every
// run's stdout, stderr and exit status land in files of the session's own directory and are
// compared here: stdout exactly, stderr empty.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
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

const std::string kWriteError = "\nError Write Device\n";
const std::string kReadError = "\nError Read Device\n";

// One command line: its arguments after the program name, what it prints, its exit status.
struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
};

struct Session {
    std::string name;
    std::vector<std::string> sim; // transport word of the simulator and its options
    std::vector<Case> cases;
};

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

        {{word, "getOne", "3"}, "\nSuccess Read Device\nValue: 127\nSpeed: 127\n", 0},
        {{word, "setAll", "10", "20", "30", "40", "50", "0", "1", "2", "3", "254"},
         "Success Write Device\n",
         0},
        // Extra arguments are ignored; the lines count from 1.
        {{word, "getAll", "7", "8", "9"},
         "Success Read Device\n#1: Value: 10 Speed: 0\n#2: Value: 20 Speed: 1\n"
         "#3: Value: 30 Speed: 2\n#4: Value: 40 Speed: 3\n#5: Value: 50 Speed: 254\n",
         0},
        {{word, "setAll", "1", "2", "3", "4", "255", "5", "6", "7", "8", "9"},
         "\nError Write Device\n",
         0},
        {{word, "setOne", "2", "120", "10"}, "\nSuccess Write Device\n", 0},
        {{word, "getOne", "2"}, "\nSuccess Read Device\nValue: 120\nSpeed: 10\n", 0},
        // 255, -1 and 511 all become 255 and are refused; nothing changes on the controller.
        {{word, "setOne", "0", "255", "10"}, kWriteError, 0},
        {{word, "setOne", "0", "-1", "10"}, kWriteError, 0},
        {{word, "setOne", "0", "511", "10"}, kWriteError, 0},
        {{word, "setOne", "0", "10", "255"}, kWriteError, 0},
        {{word, "getOne", "0"}, "\nSuccess Read Device\nValue: 10\nSpeed: 0\n", 0},
        // 300 is sent as 44, "x10" as 0, " +7" as 7.
        {{word, "setOne", "0", "300", "10"}, "\nSuccess Write Device\n", 0},
        {{word, "getOne", "0"}, "\nSuccess Read Device\nValue: 44\nSpeed: 10\n", 0},
        {{word, "setOne", "1", "x10", " +7"}, "\nSuccess Write Device\n", 0},
        {{word, "getOne", "1", "extra"}, "\nSuccess Read Device\nValue: 0\nSpeed: 7\n", 0},
        {{word, "setConf", "4", "20", "200"}, "\nSuccess Write Device Config\n", 0},
        {{word, "getConf", "4"}, "\nSuccess Read Device\nMin: 20\nMax: 200\n", 0},
        {{word, "setConf", "4", "255", "200"}, kWriteError, 0},
        {{word, "setConf", "4", "20", "255"}, kWriteError, 0},
        {{word, "getConf", "4"}, "\nSuccess Read Device\nMin: 20\nMax: 200\n", 0},
        {{word, "noMotion"}, "Success Read Device\nServo not in Motion: 1\n", 0},
    };
}

// Every error text of the seven commands, from a controller that is not there.
std::vector<Case> unreachable(const std::string& word) {
    return {
        {{word, "setAll", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, kWriteError, 0},
        {{word, "getAll"}, kReadError, 0},
        {{word, "getOne", "0"}, kReadError, 0},
        {{word, "setOne", "0", "1", "2"}, kWriteError, 0},
        {{word, "setConf", "0", "1", "2"}, kWriteError, 0},
        {{word, "getConf", "0"}, kReadError, 0},
        {{word, "noMotion"}, kReadError, 0},
    };
}

// gtest shows a session by its name, not by its bytes.
void PrintTo(const Session& session, std::ostream* os) {
    *os << session.name;
}

std::vector<Session> sessions() {
    return {
        {"serial", {"serial"}, conversation("uart")},
        {"usb", {"usb"}, conversation("usb")},
        {"usb_absent", {"usb", "--absent"}, unreachable("usb")},
        {"serial_silent", {"serial", "--silent"}, unreachable("uart")},
        // A reply that begins with neither "1" nor "0" leaves the tool's flag at its 0.
        {"serial_garbage",
         {"serial", "--garbage"},
         {{{"uart", "noMotion"}, "Success Read Device\nServo not in Motion: 0\n", 0}}},
    };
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
        script << "\"$tool\"";
        for (const auto& a : session.cases[i].args) {
            script << ' ' << shellQuote(a);
        }
        const std::string base = "\"$dir/" + std::to_string(i);
        script << " >" << base << ".out\" 2>" << base << ".err\"; echo $? >" << base << ".rc\"\n";
    }
    script.close();

    std::vector<std::string> argv{KINOVEX_SIM};
    argv.insert(argv.end(), session.sim.begin(), session.sim.end());
    argv.insert(argv.end(), {"--", "/bin/sh", dir_ + "/cases.sh", KINOVEX_COMMAND, dir_});
    const int status = run(argv);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the simulator failed, wait status " << status;

    for (std::size_t i = 0; i < session.cases.size(); ++i) {
        const Case& c = session.cases[i];
        const std::string base = dir_ + "/" + std::to_string(i);
        EXPECT_EQ(readFile(base + ".out"), c.out) << describe(c);
        EXPECT_EQ(readFile(base + ".err"), "") << describe(c);
        EXPECT_EQ(readFile(base + ".rc"), std::to_string(c.status) + "\n") << describe(c);
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, ToolGolden, ::testing::ValuesIn(sessions()),
                         [](const auto& info) { return info.param.name; });

} // namespace
