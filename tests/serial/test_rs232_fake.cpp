// The serial port driver over a scripted port layer: the faults a pseudo-terminal cannot
// produce (a refused setting, a short or failing write, a failing read), and what the driver
// does with entries that hold no port.
#include "exported.h"
#include "fake_port.h"
#include "os_clock.h"
#include "serial/rs232.h" // RS232_PORTNR

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using fakeport::Op;

class Rs232Fake : public ::testing::Test {
  protected:
    void SetUp() override {
        fakeport::reset();
        std::memset(Cport, 0, sizeof Cport);
    }
    void TearDown() override {
        for (int i = 0; i < RS232_PORTNR; ++i) {
            CloseComport(i);
        }
        EXPECT_EQ(fakeport::openHandles(), 0) << "a port was left open";
        EXPECT_EQ(fakeport::badHandleUses(), 0) << "a call on a handle that was not open";
    }
    static std::string openPrinting(int index, int baud, int* rc) {
        testing::internal::CaptureStdout();
        *rc = OpenComport(index, baud);
        return testing::internal::GetCapturedStdout();
    }
};

struct OpenFault {
    const char* name;
    std::function<void()> script;
    const char* message;
};

class OpenFaults : public Rs232Fake, public ::testing::WithParamInterface<OpenFault> {};

TEST_P(OpenFaults, PrintTheirMessageAndLeaveNothingOpen) {
    GetParam().script();
    int rc = 0;
    EXPECT_EQ(openPrinting(3, 19200, &rc), GetParam().message);
    EXPECT_EQ(rc, 1);
    EXPECT_STREQ(baudr, "baud=19200 data=8 parity=N stop=1");
    EXPECT_EQ(fakeport::openHandles(), 0);
    EXPECT_EQ(Cport[3], kinovex::port::noHandle());

    // The entry holds no port, so nothing may be closed or used through it.
    const int closes = fakeport::count(Op::Close);
    CloseComport(3);
    unsigned char byte = 'x';
    EXPECT_EQ(SendBuf(3, &byte, 1), -1);
    EXPECT_EQ(PollComportMs(3, &byte, 1, 10), 1);
    EXPECT_EQ(fakeport::count(Op::Close), closes);
    EXPECT_EQ(fakeport::count(Op::Write) + fakeport::count(Op::Read), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rs232, OpenFaults,
    ::testing::Values(OpenFault{"DeviceAbsentOrBusy", [] { fakeport::setOpenFails(true); },
                                "unable to open comport\n"},
                      OpenFault{"LineSettingsRefused", [] { fakeport::setSetLineFails(true); },
                                "unable to set comport cfg settings\n"},
                      OpenFault{"TimeoutsRefused",
                                [] { fakeport::setReadReturnsAtOnceFails(true); },
                                "unable to set comport time-out settings\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Rs232Fake, OpenAsksForTheTableNameAndEightNoneOne) {
    ASSERT_EQ(OpenComport(12, 256000), 0);
    ASSERT_GE(fakeport::calls().size(), 3u);
    EXPECT_EQ(fakeport::calls()[0].deviceName, "\\\\.\\COM13");
    const auto& line = fakeport::calls()[1].line;
    EXPECT_EQ(line.baud, 256000);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, kinovex::port::Parity::None);
    EXPECT_EQ(line.stopBits, 1);
    EXPECT_EQ(fakeport::calls()[2].op, Op::SetReadReturnsAtOnce);
}

TEST_F(Rs232Fake, ReopeningAnOpenIndexClosesTheOldHandleFirst) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    const auto first = Cport[0];
    ASSERT_EQ(OpenComport(0, 9600), 0);
    EXPECT_NE(Cport[0], first);
    EXPECT_EQ(fakeport::openHandles(), 1);
}

struct WriteCase {
    const char* name;
    long scripted; // what the port layer reports
    int sendBuf;   // SendBuf's result for 4 bytes
    int sendByte;  // SendByte's result
};

class WriteFaults : public Rs232Fake, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteFaults, AreReportedWithoutClosingOrPrinting) {
    const WriteCase& c = GetParam();
    ASSERT_EQ(OpenComport(0, 9600), 0);
    unsigned char data[4] = {'q', '1', ';', '\n'};
    fakeport::queueWriteResult(c.scripted);
    fakeport::queueWriteResult(c.scripted);

    testing::internal::CaptureStdout();
    EXPECT_EQ(SendBuf(0, data, 4), c.sendBuf);
    EXPECT_EQ(SendByte(0, 'k'), c.sendByte);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(fakeport::openHandles(), 1);
    EXPECT_EQ(fakeport::count(Op::Close), 0);
}

INSTANTIATE_TEST_SUITE_P(Rs232, WriteFaults,
                         ::testing::Values(WriteCase{"Complete", 100, 4, 0},
                                           WriteCase{"Short", 0, 0, 1},
                                           WriteCase{"ShortByOne", 3, 3, 0},
                                           WriteCase{"Failing", -1, -1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write may take the time its bytes need on the line at the port's rate (10 bits a byte for
// 8N1) and 1000 ms more, measured from the call.
TEST_F(Rs232Fake, WritesAreBoundedByTheLineTimePlusOneSecond) {
    const struct {
        int baud;
        int size;
        std::int64_t lineUs; // the bytes' time on the line, rounded up
    } cases[] = {
        {9600, 12, 12500},    // "q2;120;244;\n"
        {9600, 250, 260417},  // the longest "s" request
        {110, 250, 22727273}, // the slowest rate: far beyond the margin
        {256000, 1, 40},      // one byte at the fastest rate
    };
    std::vector<unsigned char> data(250, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " baud, " + std::to_string(c.size) + " bytes");
        fakeport::reset();
        ASSERT_EQ(OpenComport(0, c.baud), 0);
        ASSERT_EQ(SendBuf(0, data.data(), c.size), c.size);
        ASSERT_EQ(SendByte(0, 'k'), 0);
        std::vector<fakeport::Call> writes;
        for (const fakeport::Call& call : fakeport::calls()) {
            if (call.op == Op::Write) {
                writes.push_back(call);
            }
        }
        ASSERT_EQ(writes.size(), 2U);
        // The deadline is taken just before the layer is called: allow 50 ms between the two.
        const std::int64_t bufLimit = writes[0].deadlineUs - writes[0].atUs;
        EXPECT_LE(bufLimit, c.lineUs + 1000000);
        EXPECT_GE(bufLimit, c.lineUs + 1000000 - 50000);
        const std::int64_t byteUs = (10 * 1000000 + c.baud - 1) / c.baud;
        const std::int64_t byteLimit = writes[1].deadlineUs - writes[1].atUs;
        EXPECT_LE(byteLimit, byteUs + 1000000);
        EXPECT_GE(byteLimit, byteUs + 1000000 - 50000);
        CloseComport(0);
    }
}

TEST_F(Rs232Fake, CprintfGoesOnAfterAFailedByte) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    fakeport::queueWriteResult(1);
    fakeport::queueWriteResult(-1);
    cprintf(0, "abc");
    EXPECT_EQ(fakeport::count(Op::Write), 3);
    EXPECT_EQ(fakeport::written(), (fakeport::Bytes{'a', 'c'}));
}

TEST_F(Rs232Fake, FailingReadEndsTheTimedReadAndKeepsThePort) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    fakeport::queueInput("o");
    fakeport::queueReadFailure();
    fakeport::queueInput("k\n");
    unsigned char buf[4] = {9, 9, 9, 9};

    testing::internal::CaptureStdout();
    EXPECT_EQ(PollComportMs(0, buf, sizeof buf, 5000), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(std::string(buf, buf + 4), "\x09\x09\x09\x09");
    EXPECT_EQ(fakeport::openHandles(), 1);

    // The port stays usable: the rest of the input is still there.
    EXPECT_EQ(PollComportMs(0, buf, sizeof buf, 1000), 0);
    EXPECT_EQ(std::string(buf, buf + 4), std::string("k\n\0\0", 4));
}

// Nothing arrives: the timed read sleeps once, to just past the limit, and gives up there. The
// fake clock skips the wait, so the test measures the library's deadline, not the machine.
TEST_F(Rs232Fake, SilentLineIsWaitedOnOnceUntilJustPastTheLimit) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    unsigned char buf[4] = {};
    const std::int64_t start = kinovex::os::monotonicUs();
    EXPECT_EQ(PollComportMs(0, buf, sizeof buf, 1000), 1);
    const std::int64_t waited = kinovex::os::monotonicUs() - start;
    EXPECT_GT(waited, 1000 * 1000);
    EXPECT_LT(waited, 1000 * 1000 + 100 * 1000);
    EXPECT_EQ(fakeport::count(Op::WaitReadable), 1);
}

TEST_F(Rs232Fake, PollComportReadsOnceAndAtMost4096) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    std::vector<unsigned char> buf(5000);
    fakeport::queueInput(fakeport::Bytes(4500, 'x'));
    EXPECT_EQ(PollComport(0, buf.data(), 5000), 4096);
    EXPECT_EQ(PollComport(0, buf.data(), 5000), 404);
    EXPECT_EQ(PollComport(0, buf.data(), 10), 0);
    fakeport::queueReadFailure();
    EXPECT_EQ(PollComport(0, buf.data(), 10), -1);
    EXPECT_EQ(fakeport::calls()[3].size, 4096u);
}

TEST_F(Rs232Fake, TimedReadTakesOneByteAtATimeFromChunks) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    fakeport::queueInput("12;3");
    fakeport::queueInput("4\nrest");
    unsigned char buf[8] = {};
    ASSERT_EQ(PollComportMs(0, buf, sizeof buf, 1000), 0);
    EXPECT_EQ(std::string(buf, buf + 8), std::string("12;34\n\0\0", 8));
    for (const auto& call : fakeport::calls()) {
        if (call.op == Op::Read) {
            EXPECT_EQ(call.size, 1u);
        }
    }
    unsigned char rest[8] = {};
    EXPECT_EQ(PollComport(0, rest, sizeof rest), 4);
}

TEST_F(Rs232Fake, TimedReadRefusesAnEmptyBuffer) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    fakeport::queueInput("k\n");
    unsigned char buf[1] = {5};
    EXPECT_EQ(PollComportMs(0, buf, 0, 100), 1);
    EXPECT_EQ(PollComportMs(0, buf, -3, 100), 1);
    EXPECT_EQ(PollComportMs(0, nullptr, 2, 100), 1);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(fakeport::count(Op::Read), 0);
}

TEST_F(Rs232Fake, ClearToSendFromTheModemLines) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    constexpr int kCts = kinovex::port::kModemCts;            // TIOCM_CTS, MS_CTS_ON on Windows
    constexpr int kOtherCts = kCts == 0x020 ? 0x0010 : 0x020; // the other platform's bit
    const struct {
        int lines;
        int expected;
    } cases[] = {
        {-1, 0},     {0, 0},         {kCts, 1}, {~0 & ~kCts & 0x7FFF, 0},
        {0x7FFF, 1}, {kOtherCts, 0}, // the other platform's clear-to-send bit means nothing here
    };
    for (const auto& c : cases) {
        fakeport::setModemLines(c.lines);
        EXPECT_EQ(IsCTSEnabled(0), c.expected) << "lines " << c.lines;
    }
}

// Entries that hold no port and indices outside the table: every function fails and the port
// layer is never called (so no descriptor 0 or stale handle is read, written or closed).
TEST_F(Rs232Fake, NoPortMeansNoCall) {
    ASSERT_EQ(OpenComport(1, 9600), 0);
    CloseComport(1);                      // closed
    Cport[2] = kinovex::port::noHandle(); // after a failed open
    fakeport::setOpenFails(true);
    testing::internal::CaptureStdout();
    OpenComport(4, 9600);
    testing::internal::GetCapturedStdout();
    fakeport::reset();

    unsigned char buf[4] = {3, 3, 3, 3};
    for (int index : {-1, 16, 255, -100000, 0, 1, 2, 4}) {
        SCOPED_TRACE(index);
        CloseComport(index);
        CloseComport(index);
        EXPECT_EQ(PollComport(index, buf, 4), -1);
        EXPECT_EQ(PollComportMs(index, buf, 4, 10), 1);
        EXPECT_EQ(SendByte(index, 'x'), 1);
        EXPECT_EQ(SendBuf(index, buf, 4), -1);
        EXPECT_EQ(IsCTSEnabled(index), 0);
        cprintf(index, "abc");
    }
    EXPECT_EQ(std::string(buf, buf + 4), "\x03\x03\x03\x03");
    EXPECT_TRUE(fakeport::calls().empty());
}

} // namespace
