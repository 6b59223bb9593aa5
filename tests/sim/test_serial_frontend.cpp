/*
 * Checks the simulator's serial side on two levels. The SerialAnswers tests hand one request line
 * to answer() and compare the returned text, with no terminal or thread involved. The ServedPty
 * tests run serve() on a second thread and talk to it through a pseudo-terminal, which covers
 * framing, logging, delay, pacing and deliberate misbehaviour as a host meets them. There start()
 * has to come first, as it creates the frontend, the host's descriptor and the thread; TearDown()
 * ends the thread through the shared stop flag.
 */
#include "firmware.h"
#include "options.h"
#include "serial_frontend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kinovex::sim {
namespace {

using Clock = std::chrono::steady_clock;

TEST(SerialAnswers, FollowTheProtocolAndRefuseWhatTheFirmwareCannotDo) {
    Firmware fw(5);
    SerialFrontend fe(fw, SimOptions{});
    struct Case {
        const char* request;
        const char* answer; // nullptr: no answer
    };
    // The cases run in order on one firmware, so later answers build on earlier requests. The "s"
    // request carries angles first and raw speeds after them: four fields set servos 0 and 1 to
    // 10/254 and 20/0. The "g" answer has the same layout for five servos, with servo 2 still at
    // 120/244 from the first case and servos 3 and 4 at the default 127/127.
    const Case cases[] = {
        {"q2;120;244;\n", "k\n"},
        {"h2;\n", "120;244;\n"},
        {"w1;10;200;\n", "k\n"},
        {"r1;\n", "10;200;\n"},
        {"q1;255;0;\n", "k\n"}, // clamped to the maximum 200
        {"h1;\n", "200;0;\n"},
        {"s10;20;254;0;\n", "k\n"},
        {"s\n", "k\n"},
        {"g\n", "10;20;120;127;127;254;0;244;127;127;\n"},
        {"m\n", "1\n"},
        {"q5;1;1;\n", nullptr}, // no servo 5
        {"h255;\n", nullptr},
        {"w0;200;10;\n", nullptr},                // minimum above maximum
        {"s1;2;3;\n", nullptr},                   // odd field count
        {"s1;1;1;1;1;1;1;1;1;1;1;1;\n", nullptr}, // six servos
        {"q2;120;244\n", nullptr},                // last field not ended by ";"
        {"q2;1200;244;\n", nullptr},
        {"q2;256;244;\n", nullptr},
        {"q2;;244;\n", nullptr},
        {"q2;12a;244;\n", nullptr},
        {"q2;120;244;\r\n", nullptr},
        {"h\n", nullptr},
        {"g1;\n", nullptr},
        {"z\n", nullptr},
        {"\n", nullptr},
        {"k\n", nullptr},
    };
    for (const Case& c : cases) {
        const auto got = fe.answer(c.request);
        if (c.answer == nullptr) {
            EXPECT_FALSE(got) << c.request;
        } else {
            // Stops the test when there is no answer, because the next line dereferences it.
            ASSERT_TRUE(got) << c.request;
            EXPECT_EQ(*got, c.answer) << c.request;
        }
    }
    EXPECT_EQ(fw.getServo(0)->first, 10); // the refused requests changed nothing
    EXPECT_EQ(fw.getConfig(0)->second, 254);
}

TEST(SerialAnswers, AtRestFlagFollowsMotion) {
    Firmware fw(1, true);
    SerialFrontend fe(fw, SimOptions{});
    EXPECT_EQ(fe.answer("m\n"), "1\n");
    ASSERT_EQ(fe.answer("q0;27;205;\n"), "k\n");
    EXPECT_EQ(fe.answer("m\n"), "0\n");
    // From 127 to 27 is 100 degrees, which raw speed 205 covers in exactly 1000 ms.
    fw.advance(1000);
    EXPECT_EQ(fe.answer("m\n"), "1\n");
}

// The simulator serving on its own thread, and the host end of its pseudo-terminal.
class ServedPty : public ::testing::Test {
  protected:
    // The order matters: path() is asked for after open() has succeeded, and the serving thread
    // starts last, once the host end is set up.
    void start(const SimOptions& options) {
        frontend_ = std::make_unique<SerialFrontend>(fw_, options);
        std::string error;
        ASSERT_TRUE(frontend_->open(error)) << error;
        // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal;
        // O_NONBLOCK keeps read() from hanging when there is nothing to read.
        host_ = ::open(frontend_->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(host_, 0);
        termios tio{};
        ASSERT_EQ(::tcgetattr(host_, &tio), 0);
        ::cfmakeraw(&tio);
        // Without raw mode the terminal would echo the simulator's answers back to it as if they
        // were requests, hold input back until a line ends, and could translate line endings,
        // which would spoil the byte-exact comparisons.
        ASSERT_EQ(::tcsetattr(host_, TCSANOW, &tio), 0);
        server_ = std::thread([this] { frontend_->serve(stop_); });
    }
    void TearDown() override {
        // The flag has to be set before join(), which waits for serve() to return. The thread is
        // not joinable if start() failed before creating it.
        stop_ = true;
        if (server_.joinable()) {
            server_.join();
        }
        if (host_ >= 0) {
            ::close(host_);
        }
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(::write(host_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Everything that arrives until `count` bytes are there or limitMs pass.
    std::string receive(std::size_t count, int limitMs = 2000) {
        std::string got;
        const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        // Polls in slices of 10 ms so that the deadline is looked at regularly. One read takes
        // whatever is there, so the result can be longer than count; after a timeout it is
        // shorter, and the caller's comparison shows what was missing.
        while (got.size() < count && Clock::now() < end) {
            pollfd pfd{host_, POLLIN, 0};
            if (::poll(&pfd, 1, 10) > 0) {
                char buf[512];
                const ssize_t n = ::read(host_, buf, sizeof buf);
                if (n > 0) {
                    got.append(buf, std::size_t(n));
                }
            }
        }
        return got;
    }

    // Declared before the frontend, which works on this object, so that it is destroyed after it.
    Firmware fw_{5};
    std::unique_ptr<SerialFrontend> frontend_;
    int host_ = -1;
    // Atomic because the test thread sets it while the serving thread reads it.
    std::atomic<bool> stop_{false};
    std::thread server_;
};

TEST_F(ServedPty, FramesLinesHoweverTheBytesArrive) {
    start(SimOptions{});
    send("q0;1;2;\nh0;\n"); // two requests in one write
    EXPECT_EQ(receive(8), "k\n1;2;\n");
    send("h0"); // one request in pieces
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    send(";\n");
    EXPECT_EQ(receive(5), "1;2;\n");
    // A bad request and an overlong line get nothing, and the line still works afterwards.
    send("x;;\n" + std::string(600, '9') + "\nm\n");
    // Asks for one byte more than the valid answer has, so the full 300 ms pass and an answer to
    // either bad line would show up.
    EXPECT_EQ(receive(3, 300), "1\n");
}

TEST_F(ServedPty, LogsWhatItReceivedAndAnswered) {
    char dir[] = "/tmp/kinovex-sim-log.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/sim.log";
    SimOptions options;
    options.logPath = path;
    start(options);
    send("h9;\nm\n");
    EXPECT_EQ(receive(2), "1\n");
    // Ends the serving thread before the next line destroys the frontend it runs in.
    TearDown();
    frontend_.reset(); // closes the log
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // There is no servo 9 among the five, hence the line without an answer. Line ends within the
    // data are logged as a backslash and an "n", which keeps one entry on one line.
    EXPECT_EQ(text.str(), "rx h9;\\n\n-- no answer\nrx m\\n\ntx 1\\n\n");
    std::remove(path.c_str());
    ::rmdir(dir);
}

// One way of misbehaving, with a request and the exact bytes expected back. The name becomes part
// of the test's name, so it is limited to the characters GoogleTest allows there.
struct Misbehaviour {
    const char* name;
    SimOptions options;
    const char* request;
    const char* answer;
};

class Misbehaving : public ServedPty, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(Misbehaving, AnswersAsAsked) {
    start(GetParam().options);
    send(GetParam().request);
    const std::string expected = GetParam().answer;
    // Wait a little longer than the answer needs, so that extra bytes would show up.
    EXPECT_EQ(receive(expected.size() + 1, 300), expected);
}

// Lets a case state just the option that differs from the defaults. A lambda passed here cannot
// capture, as it has to convert to a plain function pointer.
SimOptions with(void (*set)(SimOptions&)) {
    SimOptions options;
    set(options);
    return options;
}

// A wrong acknowledgement replaces "k" and leaves answers that carry data alone, while garbage
// replaces both kinds and is sent even for a request that would otherwise get no answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, Misbehaving,
    ::testing::Values(
        Misbehaviour{"silent", with([](SimOptions& o) { o.silent = true; }), "m\n", ""},
        Misbehaviour{"wrongAck", with([](SimOptions& o) { o.wrongAck = true; }), "q0;1;1;\n",
                     "k\r\n"},
        Misbehaviour{"wrongAckLeavesReplies", with([](SimOptions& o) { o.wrongAck = true; }),
                     "h0;\n", "127;127;\n"},
        Misbehaviour{"garbage", with([](SimOptions& o) { o.garbage = true; }), "h0;\n", "~?%#\n"},
        Misbehaviour{"garbageForBadRequests", with([](SimOptions& o) { o.garbage = true; }), "zz\n",
                     "~?%#\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServedPty, DelayedAnswerComesNoSooner) {
    SimOptions options;
    options.delayMs = 300;
    start(options);
    const auto sent = Clock::now();
    send("m\n");
    EXPECT_EQ(receive(2, 2000), "1\n");
    const auto waited = Clock::now() - sent;
    // The lower bound is what the option promises; the upper one leaves 400 ms for a busy machine.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::milliseconds(300 + 400));
}

TEST_F(ServedPty, PacedBytesTakeTheirLineTime) {
    SimOptions options;
    options.pace = true;
    start(options);
    // 12 bytes in and 2 out at 10 bits a byte and 9600 baud: at least 14.5 ms.
    const auto sent = Clock::now();
    send("q2;120;244;\n");
    EXPECT_EQ(receive(2, 2000), "k\n");
    const auto waited = Clock::now() - sent;
    // One byte takes 10 / 9600 s, about 1041.7 microseconds. Rounding down to 1041 gives 14574 for
    // the 14 bytes, slightly under the nominal 14583, so exact pacing passes.
    EXPECT_GE(waited, std::chrono::microseconds(14 * 1041));
    EXPECT_LT(waited, std::chrono::milliseconds(15 + 400));
}

} // namespace
} // namespace kinovex::sim
