// The serial port driver on a pseudo-terminal: the open and its refusals, the line it sets up,
// the timed read, exclusivity, and that no descriptor outlives its port.
#include "exported.h"
#include "os_clock.h"
#include "pty_peer.h"
#include "serial/rs232.h" // RS232_PORTNR

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using kinovex::test::PtyPeer;
using Bytes = std::vector<std::uint8_t>;

// Generous upper slack for a loaded machine; lower bounds are exact.
constexpr std::int64_t kSlackMs = 400;

// The division drops the fraction, so a wait of 299.9 ms reads as 299 and fails a lower bound of
// 300.
std::int64_t elapsedMs(std::int64_t startUs) {
    return (kinovex::os::monotonicUs() - startUs) / 1000;
}

// The length is explicit so that zero bytes stay in the string: three bytes of "k\n" and its fill
// compare as "k\n\0", not as "k\n".
std::string str(const unsigned char* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Opens and captures what the open printed.
std::pair<int, std::string> openCapturing(int index, int baud) {
    // Capturing has to begin before the open and end after it on every path, because googletest
    // allows one stdout capture at a time; that is why no assertion stands in between.
    testing::internal::CaptureStdout();
    int rc = OpenComport(index, baud);
    return {rc, testing::internal::GetCapturedStdout()};
}

// Whatever is still queued on the host side of the line.
std::string drainHost(int index) {
    std::string got;
    unsigned char buf[64];
    // Five polls in a row without data, 10 ms apart, end the loop, so about 50 ms of silence
    // counts as empty. A byte that arrives resets the count. A failing read (-1) counts as quiet
    // too, so a dead port ends the loop instead of hanging it.
    for (int quiet = 0; quiet < 5;) {
        int n = PollComport(index, buf, sizeof buf);
        if (n > 0) {
            got += str(buf, static_cast<std::size_t>(n));
            quiet = 0;
        } else {
            ++quiet;
            kinovex::os::sleepMs(10);
        }
    }
    return got;
}

// A test starts with its own pseudo-terminal bound to index 0. TearDown closes the whole table, so
// a test that stops at a failed ASSERT leaves no port open for the next one. The peer is a member
// and is destroyed after TearDown, so the host side goes first.
class Rs232Pty : public ::testing::Test {
  protected:
    void SetUp() override { peer.bindPort(0); }
    void TearDown() override {
        for (int i = 0; i < RS232_PORTNR; ++i) {
            CloseComport(i);
        }
    }
    PtyPeer peer;
};

struct Refusal {
    const char* name;
    int index;
    int baud;
    bool missingDevice;
    const char* message;
    const char* baudrAfter; // nullptr: unchanged
};

class OpenRefusal : public Rs232Pty, public ::testing::WithParamInterface<Refusal> {};

TEST_P(OpenRefusal, PrintsOneLineAndFails) {
    const Refusal& c = GetParam();
    std::string missing;
    if (c.missingDevice) {
        missing = testing::TempDir() + "kinovex-no-such-tty-" + std::to_string(getpid());
        // KINOVEX_COM1 names the device behind index 0, so this replaces the pseudo-terminal that
        // SetUp bound. The process id in the path keeps it from matching a file that happens to
        // exist.
        setenv("KINOVEX_COM1", missing.c_str(), 1);
    }
    // A known text in baudr lets the test tell "left alone" from "written again with the same
    // value".
    std::strcpy(baudr, "earlier settings");
    // Taken after the peer has opened its own descriptors, so these are in both counts and only
    // the driver can cause a difference.
    int before = kinovex::test::openDescriptorCount();

    auto [rc, printed] = openCapturing(c.index, c.baud);

    EXPECT_EQ(rc, 1);
    EXPECT_EQ(printed, c.message);
    EXPECT_STREQ(baudr, c.baudrAfter != nullptr ? c.baudrAfter : "earlier settings");
    EXPECT_EQ(kinovex::test::openDescriptorCount(), before);
    // Indices 16, -1 and 20 lie outside Cport and must not be used to read it. Both 0 (never
    // opened) and a negative value (failed open) count as holding no port.
    if (c.index >= 0 && c.index < RS232_PORTNR) {
        EXPECT_LE(Cport[c.index], 0) << "the entry must hold no open port";
    }
}

// Index 20 with rate 14400 is wrong twice, and the message shows that the index is tested first. A
// bad index or rate leaves baudr alone, whereas a missing device is noticed only after the
// settings text has been written.
INSTANTIATE_TEST_SUITE_P(
    Rs232, OpenRefusal,
    ::testing::Values(
        Refusal{"IndexSixteen", 16, 9600, false, "illegal comport number\n", nullptr},
        Refusal{"IndexMinusOne", -1, 9600, false, "illegal comport number\n", nullptr},
        Refusal{"IndexTestedBeforeRate", 20, 14400, false, "illegal comport number\n", nullptr},
        Refusal{"Rate14400", 0, 14400, false, "invalid baudrate\n", nullptr},
        Refusal{"Rate56000", 0, 56000, false, "invalid baudrate\n", nullptr},
        Refusal{"MissingDevice", 0, 9600, true, "unable to open comport\n",
                "baud=9600 data=8 parity=N stop=1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Rs232Pty, EveryRateOpensAndIsSetOnTheLine) {
    // The 13 rates, each leaving its rate in the one prescribed form of the settings text.
    const int rates[] = {110,   300,   600,   1200,   2400,   4800,  9600,
                         19200, 38400, 57600, 115200, 128000, 256000};
    for (const int baud : rates) {
        SCOPED_TRACE(baud);
        // Back to cooked on every pass: otherwise the raw mode left by the previous rate would
        // satisfy isRaw8N1 even if this open set nothing.
        peer.setCooked();
        auto [rc, printed] = openCapturing(0, baud);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(printed, "");
        EXPECT_EQ(std::string(baudr), "baud=" + std::to_string(baud) + " data=8 parity=N stop=1");
        EXPECT_GE(Cport[0], 3);
        EXPECT_EQ(peer.lineSpeed(), baud);
        EXPECT_TRUE(peer.isRaw8N1());
        CloseComport(0);
    }
}

TEST_F(Rs232Pty, EveryByteValuePassesUnchangedBothWays) {
    // Cooked mode would translate or act on some of the 256 values, such as carriage return,
    // Ctrl-C or the XON/XOFF pair. Starting from it proves that the open switches this processing
    // off.
    peer.setCooked();
    ASSERT_EQ(OpenComport(0, 9600), 0);
    Bytes all(256);
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    ASSERT_EQ(SendBuf(0, all.data(), 256), 256);
    EXPECT_EQ(peer.readFor(1000), std::string(all.begin(), all.end()));

    peer.write(all);
    EXPECT_EQ(drainHost(0), std::string(all.begin(), all.end()));
}

TEST_F(Rs232Pty, EmptyWritesSendNothing) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    cprintf(0, "");
    // A zero length succeeds with 0 even for a null buffer; -1 is kept for failures. The writes
    // further down show that the port still works after the empty ones.
    EXPECT_EQ(SendBuf(0, nullptr, 0), 0);
    unsigned char byte = 'x';
    EXPECT_EQ(SendBuf(0, &byte, 0), 0);
    EXPECT_EQ(peer.readFor(100), "");

    cprintf(0, "q1;\n");
    EXPECT_EQ(SendByte(0, '!'), 0);
    EXPECT_EQ(peer.readFor(1000), "q1;\n!");
}

TEST_F(Rs232Pty, InputFromBeforeTheOpenIsDiscarded) {
    // If this line survived the open, the timed read would stop at its newline and the buffer
    // would begin with "late" instead of "k\n".
    peer.write("late reply\n");
    ASSERT_EQ(OpenComport(0, 9600), 0);
    peer.write("k\n");
    unsigned char buf[16] = {};
    ASSERT_EQ(PollComportMs(0, buf, sizeof buf, 1000), 0);
    EXPECT_EQ(str(buf, 3), std::string("k\n\0", 3));
}

struct Reply {
    const char* name;
    int size;
    std::string arriving;
    std::string expected; // all size bytes of the buffer
    std::string queued;   // left for later reads
};

class TimedRead : public Rs232Pty, public ::testing::WithParamInterface<Reply> {};

TEST_P(TimedRead, ReadsOneReply) {
    const Reply& c = GetParam();
    ASSERT_EQ(OpenComport(0, 9600), 0);
    peer.write(c.arriving);
    // The 0xEE fill makes the zero filling visible: "1;2;3\n" puts six bytes into a buffer of
    // nine, and the last three can be zero only if the read cleared them.
    std::vector<unsigned char> buf(static_cast<std::size_t>(c.size), 0xEE);

    ASSERT_EQ(PollComportMs(0, buf.data(), c.size, 1000), 0);
    EXPECT_EQ(str(buf.data(), buf.size()), c.expected);
    EXPECT_EQ(drainHost(0), c.queued);
}

// A read ends at a newline or at a full buffer, whichever comes first: size 5 with "abcdefgh"
// arriving gives "abcde" and leaves "fgh" queued. Strings with inner or trailing zeros are built
// with a length, since a plain literal would end at its first zero.
INSTANTIATE_TEST_SUITE_P(
    Rs232, TimedRead,
    ::testing::Values(Reply{"Acknowledgement", 2, "k\n", "k\n", ""},
                      Reply{"ShortLineZeroFilled", 9, "1;2;3\n", std::string("1;2;3\n\0\0\0", 9),
                            ""},
                      Reply{"FullWithoutNewline", 5, "abcdefgh", "abcde", "fgh"},
                      Reply{"SizeOneTakesAnyByte", 1, "z\n", "z", "\n"},
                      Reply{"BytesAfterTheNewlineStayQueued", 8, "ok\nnext\n",
                            std::string("ok\n\0\0\0\0\0", 8), "next\n"},
                      Reply{"ZeroByteStoredLikeAnyOther", 4, std::string("a\0b\n", 4),
                            std::string("a\0b\n", 4), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Rs232Pty, SilenceFailsJustAfterTheLimitAndLeavesTheBuffer) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    unsigned char buf[4] = {1, 2, 3, 4};
    const int ms = 300;
    std::int64_t start = kinovex::os::monotonicUs();
    // On a timeout the buffer keeps its old content; the zero filling belongs to successful reads
    // only.
    EXPECT_EQ(PollComportMs(0, buf, sizeof buf, ms), 1);
    std::int64_t took = elapsedMs(start);
    EXPECT_GE(took, ms);
    EXPECT_LT(took, ms + kSlackMs);
    EXPECT_EQ(str(buf, 4), "\x01\x02\x03\x04");
}

TEST_F(Rs232Pty, ReplyInPiecesWakesTheWait) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    // The 100 ms gap splits the line after "12;", so the read must go back to waiting with three
    // bytes in hand and still finish within its single limit of 1000 ms.
    std::thread controller([this] {
        peer.write("12;");
        kinovex::os::sleepMs(100);
        peer.write("34\n");
    });
    unsigned char buf[8] = {};
    EXPECT_EQ(PollComportMs(0, buf, sizeof buf, 1000), 0);
    controller.join();
    EXPECT_EQ(str(buf, 8), std::string("12;34\n\0\0", 8));
}

TEST_F(Rs232Pty, ByteAfterTheLimitDoesNotCount) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    const int ms = 200;
    // The "k" comes in time, but the newline comes at about 350 ms against a limit of 200. The
    // read fails as a whole and the early "k" is not handed over, so both buffer bytes stay 7.
    std::thread controller([this] {
        peer.write("k");
        kinovex::os::sleepMs(ms + 150);
        peer.write("\n");
    });
    unsigned char buf[2] = {7, 7};
    EXPECT_EQ(PollComportMs(0, buf, sizeof buf, ms), 1);
    controller.join();
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(buf[1], 7);
}

TEST_F(Rs232Pty, VanishedDeviceEndsTheWaitAtOnce) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    // Closing the master side hangs up the line, as pulling out an adapter would. The waiting read
    // has to notice this at about 100 ms and not sleep on to 5000.
    std::thread unplug([this] {
        kinovex::os::sleepMs(100);
        peer.closeMaster();
    });
    unsigned char buf[4] = {};
    const int ms = 5000;
    std::int64_t start = kinovex::os::monotonicUs();
    EXPECT_EQ(PollComportMs(0, buf, sizeof buf, ms), 1);
    unplug.join();
    EXPECT_LT(elapsedMs(start), 100 + kSlackMs) << "the wait ran on towards its limit";
    // A vanished device gives -1, which a caller can tell from the 0 of a line that is merely
    // silent.
    EXPECT_EQ(PollComport(0, buf, sizeof buf), -1);
}

TEST_F(Rs232Pty, WriteToAFarEndThatStoppedReadingFailsAtItsLimit) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    ASSERT_GT(peer.stopReading(), 0);
    unsigned char request[14] = {'q', '2', '5', '5', ';', '2', '5',
                                 '4', ';', '2', '5', '4', ';', '\n'};
    // 14 bytes take 15 ms at 9600 baud; the limit adds 1000 ms.
    std::int64_t start = kinovex::os::monotonicUs();
    EXPECT_EQ(SendBuf(0, request, sizeof request), -1);
    std::int64_t took = elapsedMs(start);
    // 14 bytes of 10 bits at 9600 baud take 14.58 ms. elapsedMs rounds down, so the lower bound
    // uses 14 where the rounded-up time would be 15.
    EXPECT_GE(took, 1000 + 14);
    EXPECT_LT(took, 1000 + 14 + kSlackMs);

    // The close does not wait for the queue to drain, and the line is usable again once the
    // far end reads.
    start = kinovex::os::monotonicUs();
    CloseComport(0);
    EXPECT_LT(elapsedMs(start), kSlackMs);
    // Reading here also empties the queue that blocked the write, which the second SendBuf needs
    // in order to succeed.
    EXPECT_FALSE(peer.readFor(200).empty());
    ASSERT_EQ(OpenComport(0, 9600), 0);
    EXPECT_EQ(SendBuf(0, request, sizeof request), 14);
    EXPECT_EQ(peer.readFor(1000), std::string(reinterpret_cast<char*>(request), 14));
}

TEST_F(Rs232Pty, ModemStatusOfAPseudoTerminalReadsAsNoClearToSend) {
    // A pseudo-terminal has no modem lines to report, and the driver turns that into 0, not into
    // an error value.
    ASSERT_EQ(OpenComport(0, 9600), 0);
    EXPECT_EQ(IsCTSEnabled(0), 0);
}

TEST_F(Rs232Pty, SecondOpenOfTheSameDeviceIsRefusedUntilTheFirstCloses) {
    peer.bindPort(5); // index 5 names the same tty as index 0
    ASSERT_EQ(OpenComport(0, 9600), 0);

    auto [rc, printed] = openCapturing(5, 9600);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(printed, "unable to open comport\n");

    CloseComport(0);
    EXPECT_EQ(OpenComport(5, 9600), 0);
}

TEST_F(Rs232Pty, ReopeningAnOpenIndexReleasesTheOldPort) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    // Counted while the first port is open, so an equal count afterwards means one descriptor was
    // swapped for another, not added.
    int before = kinovex::test::openDescriptorCount();
    // The old port still holds the device's lock: the new open succeeds only if it goes first.
    ASSERT_EQ(OpenComport(0, 115200), 0);
    EXPECT_EQ(kinovex::test::openDescriptorCount(), before);
    peer.write("k\n");
    unsigned char buf[2] = {};
    EXPECT_EQ(PollComportMs(0, buf, 2, 1000), 0);
}

TEST_F(Rs232Pty, HandleNeverTakesTheStandardDescriptors) {
    // With descriptor 0 closed, a plain open would be given 0, because POSIX hands out the lowest
    // free number. Standard input is put back before the first assertion on the result, so a
    // failure cannot leave later tests without it.
    int savedIn = dup(0);
    ASSERT_GE(savedIn, 0);
    ::close(0);
    int rc = OpenComport(0, 9600);
    // Copied before the close, which clears the entry.
    int handle = Cport[0];
    CloseComport(0);
    dup2(savedIn, 0);
    ::close(savedIn);
    ASSERT_EQ(rc, 0);
    EXPECT_GE(handle, 3);
}

// Threads that open and close the same index at once must not leak a descriptor that keeps the
// device locked: afterwards the port opens again and no descriptor is left.
TEST_F(Rs232Pty, ThreadsOpeningAndClosingOneIndexLeaveItUsable) {
    const int before = kinovex::test::openDescriptorCount();
    // A refused open prints its line; keep the threads' lines out of the test's output.
    std::fflush(stdout);
    // Redirecting descriptor 1 itself covers the output of all eight threads. The flush before it
    // sends earlier text to the real output; the flush after the threads empties their lines into
    // /dev/null before the output is restored.
    const int savedOut = dup(1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    dup2(null, 1);
    ::close(null);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Eight threads make 2400 attempts on index 0. An open may be refused while another thread
        // holds the device, so only the state after the joins is checked.
        threads.emplace_back([] {
            for (int i = 0; i < 300; ++i) {
                if (OpenComport(0, 9600) == 0) {
                    CloseComport(0);
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    CloseComport(0);
    std::fflush(stdout);
    dup2(savedOut, 1);
    ::close(savedOut);
    EXPECT_EQ(kinovex::test::openDescriptorCount(), before);
    auto [rc, printed] = openCapturing(0, 9600);
    EXPECT_EQ(rc, 0) << printed;
}

TEST_F(Rs232Pty, NoDescriptorLeftAfterAThousandCycles) {
    int before = kinovex::test::openDescriptorCount();
    // A leak of one descriptor per cycle would show up as a count 1000 too high, or earlier as a
    // refused open once the process reaches its limit; the message then names the cycle.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(OpenComport(0, 9600), 0) << "cycle " << i;
        CloseComport(0);
    }
    EXPECT_EQ(kinovex::test::openDescriptorCount(), before);
}

} // namespace
