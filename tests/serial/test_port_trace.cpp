// The serial side of the diagnostic trace, through the driver on a pseudo-terminal: with
// KINOVEX_DEBUG on, the path opened and why an open or a write failed appear on standard error;
// off, nothing does, and standard output keeps the driver's own line either way.
#include "exported.h"
#include "pty_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace {

using kinovex::test::PtyPeer;

struct Captured {
    int rc;
    std::string out;
    std::string err;
};

Captured capture(const std::function<int()>& call) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int rc = call();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {rc, ::testing::internal::GetCapturedStdout(), err};
}

void setDebug(const std::optional<std::string>& value) {
    if (value) {
        ::setenv("KINOVEX_DEBUG", value->c_str(), 1);
    } else {
        ::unsetenv("KINOVEX_DEBUG");
    }
}

class PortTrace : public ::testing::Test {
  protected:
    void TearDown() override {
        for (int i = 0; i < 3; ++i) {
            CloseComport(i);
        }
        ::unsetenv("KINOVEX_DEBUG");
        ::unsetenv("KINOVEX_COM3");
    }
};

// Each failed open: what the driver prints (unchanged) and the trace line with the path.
struct OpenCase {
    std::string name;
    std::string path; // KINOVEX_COM3
    std::string traced;
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedOpen : public PortTrace, public ::testing::WithParamInterface<OpenCase> {};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Paths, FailedOpen, ::testing::Values(
    OpenCase{"Missing", "/nonexistent/tty",
             "kinovex: serial: cannot open /nonexistent/tty for \\\\.\\COM3: "
             "No such file or directory\n"},
    OpenCase{"NotATerminal", "/dev/null",
             "kinovex: serial: cannot open /dev/null for \\\\.\\COM3: "
             "Inappropriate ioctl for device (not a serial port)\n"},
    OpenCase{"EmptyVariable", "",
             "kinovex: serial: no device for \\\\.\\COM3: "
             "KINOVEX_COM3 is set but empty\n"}),
    [](const auto& info) { return info.param.name; });
// clang-format on

TEST_P(FailedOpen, TracedOnlyWhenSwitchedOn) {
    const OpenCase& c = GetParam();
    ::setenv("KINOVEX_COM3", c.path.c_str(), 1);
    for (const std::optional<std::string>& debug :
         {std::optional<std::string>{}, std::optional<std::string>{"0"},
          std::optional<std::string>{"1"}}) {
        SCOPED_TRACE(debug.value_or("(unset)"));
        setDebug(debug);
        const Captured got = capture([] { return OpenComport(2, 9600); });
        EXPECT_EQ(got.rc, 1);
        EXPECT_EQ(got.out, "unable to open comport\n");
        EXPECT_EQ(got.err, debug == std::optional<std::string>{"1"} ? c.traced : "");
    }
}

TEST_F(PortTrace, NamesThePathOpenedAndAPortHeldElsewhere) {
    PtyPeer peer;
    peer.bindPort(0);
    peer.bindPort(1); // the same tty under a second name: its open meets the first one's lock
    setDebug("1");

    const Captured first = capture([] { return OpenComport(0, 9600); });
    EXPECT_EQ(first.rc, 0);
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "kinovex: serial: opened " + peer.slavePath() + " for \\\\.\\COM1\n");

    const Captured second = capture([] { return OpenComport(1, 9600); });
    EXPECT_EQ(second.rc, 1);
    EXPECT_EQ(second.err, "kinovex: serial: cannot open " + peer.slavePath() +
                              " for \\\\.\\COM2: Resource temporarily unavailable (the port is "
                              "held by another program)\n");
}

TEST_F(PortTrace, SaysWhyAWriteFailed) {
    PtyPeer peer;
    peer.bindPort(0);
    ASSERT_EQ(OpenComport(0, 9600), 0);
    setDebug("1");
    unsigned char bytes[] = "q2;120;244;\n";
    const int size = static_cast<int>(sizeof bytes - 1);

    // A far end that takes no more bytes: the write gives up at its deadline.
    peer.stopReading();
    Captured got = capture([&] { return SendBuf(0, bytes, size); });
    EXPECT_EQ(got.rc, -1);
    EXPECT_EQ(got.err, "kinovex: serial: write of 12 bytes failed: not done in time, the far end "
                       "takes no bytes\n");
    peer.readFor(100);

    // The device vanished.
    peer.closeMaster();
    got = capture([&] { return SendBuf(0, bytes, size); });
    EXPECT_EQ(got.rc, -1);
    EXPECT_EQ(got.err.rfind("kinovex: serial: write of 12 bytes failed: ", 0), 0u) << got.err;
    EXPECT_EQ(got.out, "");
}

} // namespace
