// The motion file's rules: the shared table of refused files, what an accepted file holds, and
// the whole-file writes.
#include "motion_file.h"
#include "whole_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace kinovex::motion;
using nlohmann::json;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// text, so a wrong path shows up as a failure in the caller's checks.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MotionFile, RefusedFilesGiveTheirMessages) {
    const json table = json::parse(readFile(KINOVEX_MOTION_TEST_DATA "/refused.json"));
    // A floor on the size, since an emptied table would let the loop below pass without testing
    // anything.
    ASSERT_GE(table["refused"].size(), 40u);
    for (const json& c : table["refused"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        MotionFile file;
        std::string error;
        // The error text is only examined after a refusal, so the first text that is wrongly
        // accepted ends the test.
        ASSERT_FALSE(parseMotion(c["text"].get<std::string>(), file, error));
        if (c.contains("syntax_line")) {
            const std::string line = "line " + std::to_string(c["syntax_line"].get<int>()) + ", ";
            EXPECT_EQ(error.rfind(line, 0), 0u) << error;
            EXPECT_NE(error.find("column"), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, c["message"].get<std::string>());
        }
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(MotionFile, TheExampleHoldsWhatItSays) {
    MotionFile file;
    std::string error;
    ASSERT_TRUE(parseMotion(readFile(KINOVEX_SOURCE_DIR "/examples/wave.json"), file, error))
        << error;
    EXPECT_EQ(file.servos, 5u);
    EXPECT_EQ(file.speed, 254);
    // Sizes are asserted before an element is read, as an index past the end of a vector is
    // undefined.
    ASSERT_EQ(file.limits.size(), 1u);
    EXPECT_EQ(file.limits[0].min, 20);
    ASSERT_TRUE(file.home.has_value());
    EXPECT_EQ(*file.home, "rest");
    ASSERT_EQ(file.poses.size(), 3u);
    EXPECT_EQ(file.poses[1].name, "up"); // file order, not sorted
    const Sequence* wave = file.sequence("wave");
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->loop, 2u);
    ASSERT_EQ(wave->steps.size(), 3u);
    EXPECT_EQ(wave->steps[1].easing, Easing::EaseInOut);
    EXPECT_EQ(wave->steps[1].holdMs, 100u);
    EXPECT_EQ(*wave->steps[2].pose, "rest");
}

// The calibrated arm: names, units, a reversed servo, limits and homes, as the player gets them.
TEST(MotionFile, TheArmExampleHoldsWhatItSays) {
    MotionFile file;
    std::string error;
    ASSERT_TRUE(parseMotion(readFile(KINOVEX_SOURCE_DIR "/examples/arm.json"), file, error))
        << error;
    EXPECT_EQ(file.version, 2u);
    EXPECT_EQ(file.servos, 5u);
    EXPECT_EQ(file.easing, Easing::Trapezoid);
    ASSERT_EQ(file.named.size(), 5u);
    const Servo* elbow = file.servoNamed("elbow");
    ASSERT_NE(elbow, nullptr);
    EXPECT_EQ(elbow->channel, 2u);
    EXPECT_EQ(elbow->unit, Unit::Deg);
    // Reversed: 180 deg is raw 0, so its min of 30 deg is the raw maximum.
    EXPECT_EQ(elbow->rawMin, 42);
    EXPECT_EQ(elbow->rawMax, 212);
    EXPECT_DOUBLE_EQ(elbow->limits.maxSpeed, 120 * 254 / 180.0);
    EXPECT_DOUBLE_EQ(elbow->limits.maxAccel, 400 * 254 / 180.0);
    const Limit* wrist = file.limit(3);
    ASSERT_NE(wrist, nullptr);
    EXPECT_EQ(wrist->min, 25); // 700 us of 500 to 2500: 25.4
    EXPECT_EQ(wrist->max, 229);
    ASSERT_EQ(file.homeAngles.size(), 5u);
    EXPECT_EQ(file.homeAngles[1].angle, 127); // shoulder at 90 deg
    EXPECT_EQ(file.homeAngles[3].angle, 127); // wrist at 1500 us
    const Pose* reach = file.pose("reach");
    ASSERT_NE(reach, nullptr);
    ASSERT_EQ(reach->angles.size(), 4u);
    EXPECT_EQ(reach->angles[2].servo, 2u);
    EXPECT_EQ(reach->angles[2].angle, 85); // elbow 120 deg reversed: 84.67
    EXPECT_TRUE(file.sequence("sway")->smooth);
    const auto table = file.servoTable();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->size(), 5u);
    EXPECT_EQ((*table)[4].name, "gripper");
    EXPECT_EQ((*table)[4].limits.maxAccel, 0);
}

// One rule turns a value in a unit into the byte sent: (value - at0) x 254 / (at254 - at0),
// rounded to the nearest, a half up.
TEST(MotionFile, UnitValuesBecomeBytes) {
    struct Case {
        double at0, at254, value;
        int raw;
    };
    const Case cases[] = {
        {0, 180, 0, 0},         {0, 180, 180, 254},       {0, 180, 90, 127},
        {0, 180, 45, 64},                                                    // 63.5: a half goes up
        {0, 180, 44.9, 63},     {180, 0, 0, 254},         {180, 0, 45, 191}, // 190.5 reversed
        {500, 2500, 1500, 127}, {500, 2500, 1503.9, 127}, {500, 2500, 1504, 128},
        {-90, 90, -90, 0},      {-90, 90, 0.1, 127},      {2500, 500, 2500, 0},
        {0, 270, 1.0 / 3, 0},   {0, 1, 0.5, 127},
    };
    for (const Case& c : cases) {
        Servo servo;
        servo.unit = Unit::Deg;
        servo.at0 = c.at0;
        servo.at254 = c.at254;
        EXPECT_EQ(servo.toRaw(c.value), c.raw) << c.at0 << " " << c.at254 << " " << c.value;
    }
}

// The curves the file takes are the ones the schema lists, in the same order.
TEST(MotionFile, TheSchemaListsTheCurvesThePlannerHas) {
    const json schema = json::parse(readFile(KINOVEX_SOURCE_DIR "/docs/motion.schema.json"));
    std::vector<std::string> names;
    for (const CurveInfo& curve : curves()) {
        names.emplace_back(curve.name);
        EXPECT_EQ(isProfile(curve.easing), curve.profile) << curve.name;
        EXPECT_EQ(easingFromName(curve.name), curve.easing) << curve.name;
    }
    EXPECT_EQ(schema["$defs"]["curve"]["enum"].get<std::vector<std::string>>(), names);
    // The panel's page offers the same curves, in the same order: its list is a JSON array.
    const std::string page = readFile(KINOVEX_SOURCE_DIR "/panel/web/motion.js");
    const std::string marker = "const EASINGS = ";
    const std::size_t at = page.find(marker);
    ASSERT_NE(at, std::string::npos) << "motion.js no longer has its EASINGS list";
    const std::size_t end = page.find(';', at);
    EXPECT_EQ(json::parse(page.substr(at + marker.size(), end - at - marker.size()))
                  .get<std::vector<std::string>>(),
              names);
}

TEST(MotionFile, DefaultsOfAMinimalFile) {
    MotionFile file;
    std::string error;
    // "format" comes last here, so the reader cannot depend on the order of the top-level keys.
    // Servos are numbered from 0, which makes "2" the last of three.
    ASSERT_TRUE(parseMotion(R"({"servos": 3, "version": 1, "format": "kinovex-motion",
        "sequences": {"s": {"steps": [{"angles": {"2": 0}}]}}})",
                            file, error))
        << error;
    EXPECT_EQ(file.speed, kDefaultSpeed);
    EXPECT_FALSE(file.home.has_value());
    const Step& step = file.sequences[0].steps[0];
    EXPECT_EQ(file.sequences[0].loop, 1u);
    EXPECT_EQ(step.inMs, 0u);
    EXPECT_EQ(step.holdMs, 0u);
    EXPECT_EQ(step.easing, Easing::Linear);
    // Speed and pose stay empty when the step leaves them out, so "not given" remains distinct
    // from any value; the file's own speed is filled with the default instead.
    EXPECT_FALSE(step.speed.has_value());
    EXPECT_FALSE(step.pose.has_value());
}

TEST(MotionFile, WrittenTextReadsBackWithItsOrder) {
    MotionFile file;
    std::string error;
    ASSERT_TRUE(parseMotion(readFile(KINOVEX_SOURCE_DIR "/examples/wave.json"), file, error));
    // The text is made from the document kept beside the parsed fields, not from the fields, so a
    // change to a field such as speed alone would not show in it.
    const std::string text = motionText(file.document);
    MotionFile again;
    ASSERT_TRUE(parseMotion(text, again, error)) << error;
    EXPECT_EQ(again.document, file.document);
    // Writing must be stable: text that is read and written again comes out byte for byte the
    // same.
    EXPECT_EQ(motionText(again.document), text);
    EXPECT_LT(text.find("\"format\""), text.find("\"servos\""));
    // This pair proves the order is kept: sorted keys would put "down" before "up". The pair above
    // would pass with sorted keys too.
    EXPECT_LT(text.find("\"up\""), text.find("\"down\""));
    EXPECT_EQ(text.back(), '\n');
}

// Two kinds of input are covered: a key that is valid JSON but decodes to a control character, and
// bytes that the parser itself refuses. The last case ends in C2 7F: 7F cannot continue a
// character, so C2 is escaped as a broken byte and 7F as a control.
TEST(MotionFile, MessagesShowControlAndBrokenBytesEscaped) {
    MotionFile file;
    std::string error;
    // A key with a newline escaped in JSON, and raw bytes that are not UTF-8.
    ASSERT_FALSE(parseMotion("{\"format\": \"kinovex-motion\", \"version\": 1, \"servos\": 5, "
                             "\"bad\\nkey\": 1}",
                             file, error));
    EXPECT_EQ(error, "bad\\x0Akey: unknown key");
    ASSERT_FALSE(parseMotion("{\"format\": \"\xff\xfe\"}", file, error));
    EXPECT_EQ(error.rfind("line 1, column ", 0), 0u) << error;
    EXPECT_EQ(error.find('\xff'), std::string::npos) << error;
    // The two bytes C3 A9 form a whole character and stay; 01 is a control; the C3 at the end has
    // no second byte, so it is escaped as broken.
    EXPECT_EQ(printable("caf\xc3\xa9 \x01 \xc3"), "caf\xc3\xa9 \\x01 \\xC3");
    // C1 controls (CSI, NEL) as their two bytes; U+00A0 and above stay.
    EXPECT_EQ(printable("a\xc2\x9b"
                        "2J\xc2\x85\xc2\xa0\xc2\x7f"),
              "a\\xC2\\x9B2J\\xC2\\x85\xc2\xa0\\xC2\\x7F");
}

// A syntax error's place counts lines and the bytes of the line.
TEST(MotionFile, SyntaxErrorsNameLineAndColumn) {
    MotionFile file;
    std::string error;
    ASSERT_FALSE(
        parseMotion("{\n  \"format\": \"kinovex-motion\",\n  \"version\": ?\n}", file, error));
    // Columns count from 1: two spaces, nine bytes of "version" with its quotes, a colon and a
    // space take 13, so the question mark is at 14.
    EXPECT_EQ(error.rfind("line 3, column 14: ", 0), 0u) << error;
    // A number beyond a double is a syntax error in the same form, without the parser's own tag.
    ASSERT_FALSE(parseMotion("{\"format\": \"kinovex-motion\",\n\"speed\": 1e400}", file, error));
    // The column is that of the number's last byte: "speed" with quotes, the colon and the space
    // fill 1 to 9, and 1e400 fills 10 to 14.
    EXPECT_EQ(error, "line 2, column 14: number overflow parsing '1e400'");
}

// Nesting is refused where it first goes past the limit, before the tree below is built: 200000
// levels took about 180 bytes of memory per byte of text. Brackets in strings do not count, and a
// fault earlier in the text is named first.
TEST(MotionFile, DeepNestingIsRefusedWhereItOpens) {
    const std::string head = R"({"format": "kinovex-motion", "version": 1, "servos": 5, )";
    const std::string tooDeep = "arrays and objects nested more than 10 deep";
    const std::string levels9 = std::string(9, '[') + std::string(9, ']');
    struct Case {
        const char* name;
        std::string text;
        std::string error; // empty: the JSON is read
    };
    const Case cases[] = {
        {"ten levels are read", "[" + levels9 + "]", ""},
        {"the eleventh opens too deep", "[[" + levels9 + "]]", "line 1, column 11: " + tooDeep},
        {"objects count as arrays do", R"({"a": {"b": )" + levels9 + "}}",
         "line 1, column 21: " + tooDeep},
        {"200000 levels",
         head + R"("poses": )" + std::string(200000, '[') + std::string(200000, ']') + "}",
         "line 1, column 75: " + tooDeep},
        {"brackets in a string", R"(["[[[[[[[[[[[[\"{{{{{{{{{{{{{"])", ""},
        {"a syntax fault before is named first", "[1,," + std::string(20, '['),
         "line 1, column 4: syntax error while parsing value - unexpected ','; expected '[', '{', "
         "or a literal"},
        {"a key twice before is named first", R"({"k": 1, "k": 2, "x": )" + std::string(20, '['),
         R"(duplicate key "k")"},
        {"a key twice ten levels down is named by its path",
         R"({"a": {"b": [[[[[[[{"k": 1, "k": 2}]]]]]]]}})",
         R"(a.b[1][1][1][1][1][1][1]: duplicate key "k")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document document;
        std::string error;
        EXPECT_EQ(parseJson(c.text, document, error), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
}

TEST(MotionFile, ManyPosesAndStepsAreReadInLinearTime) {
    const int count = 30000;
    std::string wide = R"({"format": "kinovex-motion", "version": 1, "servos": 5, "poses": {)";
    for (int i = 0; i < count; ++i) {
        wide += (i ? ", " : "") + std::string("\"p") + std::to_string(i) + R"(": {"0": 1})";
    }
    wide += R"(}, "sequences": {"s": {"steps": [)";
    for (int i = 0; i < count; ++i) {
        // Step i names pose count - 1 - i, so every pose is looked up once, the last one first. A
        // search from the front for each step would take 30000 + 29999 + ... + 1 comparisons,
        // about 450 million.
        wide +=
            (i ? ", " : "") + std::string(R"({"pose": "p)") + std::to_string(count - 1 - i) + "\"}";
    }
    // Closes, in order, the steps, the sequence "s", the sequences and the top object.
    wide += "]}}}";
    MotionFile file;
    std::string error;
    ASSERT_TRUE(parseMotion(wide, file, error)) << error;
    EXPECT_EQ(file.poses.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(file.pose("p77")->name, "p77");
}

// Gives each test a new folder of its own. As nothing else writes there, entries() shows exactly
// what the test and the code under test left behind, temporary files included.
class WholeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array, not a pointer to the literal, because mkdtemp writes the final name over the X
        // characters.
        char pattern[] = "/tmp/kinovex-motion-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/poses.json";
    }
    // unlink takes files, links and FIFOs but not folders, and rmdir needs an empty folder. A test
    // that makes a folder inside therefore has to remove it itself.
    void TearDown() override {
        for (const std::string& name : entries()) {
            ::unlink((folder_ + "/" + name).c_str());
        }
        ::rmdir(folder_.c_str());
    }
    // Names come in the order readdir gives them, which is unspecified, so a test expecting more
    // than one has to sort them first. A folder that cannot be opened gives an empty list.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        DIR* dir = ::opendir(folder_.c_str());
        while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        if (dir) {
            ::closedir(dir);
        }
        return names;
    }
    std::string folder_;
    std::string path_;
};

TEST_F(WholeFile, ReplacesTheFileAndLeavesNothingElse) {
    std::string error;
    ASSERT_TRUE(writeWhole(path_, "first\n", error)) << error;
    ::chmod(path_.c_str(), 0600);
    // The file now has mode 0600. Replacing it by renaming a new file over it would bring in the
    // new file's mode unless the old one is carried over, which the end of this test checks.
    ASSERT_TRUE(writeWhole(path_, "second\n", error)) << error;
    EXPECT_EQ(readFile(path_), "second\n");
    // A temporary file left beside the target would appear here as a second name.
    EXPECT_EQ(entries(), std::vector<std::string>{"poses.json"});
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u); // the old file's permissions
}

TEST_F(WholeFile, AFailedWriteLeavesTheOldFile) {
    std::string error;
    ASSERT_TRUE(writeWhole(path_, "kept\n", error)) << error;
    // A folder in the file's place: the rename fails after the temporary file is written.
    const std::string folderPath = folder_ + "/taken";
    ASSERT_EQ(::mkdir(folderPath.c_str(), 0700), 0);
    EXPECT_FALSE(writeWhole(folderPath, "lost\n", error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    ::rmdir(folderPath.c_str());
    // The blocking folder is gone by now, so the list shows that the failed write also removed its
    // temporary file.
    EXPECT_EQ(entries(), std::vector<std::string>{"poses.json"});
    EXPECT_EQ(readFile(path_), "kept\n");
}

// Through a link the file it names is written, also when that file is not made yet.
// A file its owner may not write, and a write past the file-size limit (ulimit -f), fail with
// the reason and leave the file as it was: the rename replaced the first, and SIGXFSZ ended the
// program in the middle of the second, leaving its temporary file.
TEST_F(WholeFile, AFileThatMayNotBeWrittenIsLeftAsItWas) {
    std::string error;
    ASSERT_TRUE(writeWhole(path_, "kept\n", error)) << error;
    // As root, permissions mean nothing: the write is tried as nobody, in a child.
    ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(2);
        }
        std::string message;
        const bool written = writeWhole(path_, "lost\n", message);
        ::_exit(!written && message == "cannot write " + path_ + ": Permission denied" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit small = limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = writeWhole(path_, std::string(8192, 'x'), error);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "cannot write " + path_ + ": File too large");

    EXPECT_EQ(entries(), std::vector<std::string>{"poses.json"});
    EXPECT_EQ(readFile(path_), "kept\n");
}

// Through a link the file it names is written, also when that file is not made yet.
TEST_F(WholeFile, WritesThroughSymbolicLinks) {
    std::string error;
    const std::string link = folder_ + "/link.json";
    // The relative target is resolved from the link's own folder, not the working directory. It
    // does not exist yet, so the first write has to create it and the second to replace it.
    ASSERT_EQ(::symlink("made.json", link.c_str()), 0);
    ASSERT_TRUE(writeWhole(link, "first\n", error)) << error;
    ASSERT_TRUE(writeWhole(link, "second\n", error)) << error;
    struct stat info {};
    // lstat describes the link itself; stat would follow it and report a regular file even if the
    // link were intact.
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(readFile(folder_ + "/made.json"), "second\n");
    std::vector<std::string> names = entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link.json", "made.json"}));
}

// A FIFO would hold the read up until someone writes to it; a folder is no file.
TEST_F(WholeFile, ReadsOnlyRegularFiles) {
    std::string text, error;
    const std::string fifo = folder_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readWhole(fifo, text, error), ReadResult::Failed);
    EXPECT_EQ(error, fifo + ": not a regular file, not a motion file");
    EXPECT_EQ(readWhole(folder_, text, error), ReadResult::Failed);
    EXPECT_EQ(error, folder_ + ": a folder, not a motion file");
}

// A file's name is the user's, not the program's: an escape sequence in it is shown escaped, not
// handed to the terminal.
TEST_F(WholeFile, MessagesShowTheNameEscaped) {
    std::string text, error;
    const std::string name = folder_ + "/a\x1b[2J\xff";
    const std::string shown = folder_ + "/a\\x1B[2J\\xFF";
    // The same name is used in turn for a folder, a FIFO and a regular file, each removed before
    // the next is made, so that all three refusals are seen with it.
    ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
    EXPECT_EQ(readWhole(name, text, error), ReadResult::Failed);
    EXPECT_EQ(error, shown + ": a folder, not a motion file");
    // The folder x does not exist, so nothing can be created there; the message still gives the
    // whole path as asked for.
    EXPECT_FALSE(writeWhole(name + "/x/y", "lost\n", error));
    EXPECT_EQ(error, "cannot write " + shown + "/x/y: No such file or directory");
    ::rmdir(name.c_str());
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    EXPECT_EQ(readWhole(name, text, error), ReadResult::Failed);
    EXPECT_EQ(error, shown + ": not a regular file, not a motion file");
    ::unlink(name.c_str());
    // One byte over the limit. The write accepts this size; only the read refuses it.
    ASSERT_TRUE(writeWhole(name, std::string(kMaxFileBytes + 1, ' '), error)) << error;
    EXPECT_EQ(readWhole(name, text, error), ReadResult::Failed);
    EXPECT_EQ(error, shown + ": larger than 4 MiB");
}

TEST_F(WholeFile, ReadsMissingAndOversizedFiles) {
    std::string text, error;
    // A missing file has its own result, so a caller can tell it from one that exists but cannot
    // be used.
    EXPECT_EQ(readWhole(path_, text, error), ReadResult::Missing);
    ASSERT_TRUE(writeWhole(path_, std::string(kMaxFileBytes + 1, ' '), error));
    EXPECT_EQ(readWhole(path_, text, error), ReadResult::Failed);
    EXPECT_NE(error.find("larger than 4 MiB"), std::string::npos) << error;
}

} // namespace
