// The library in a child of fork(): a call that another thread had under way when the process
// forked does not leave the child's lock held, and a serial port the parent holds stays the
// parent's. Serial calls go to a pseudo-terminal, USB calls to the libusb stand-in.
#include "KinovexLib.h"
#include "exported.h"
#include "fake_libusb.h"
#include "library_lock.h"
#include "pty_peer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Reads what the other end writes until it closes the pipe, for at most limitMs.
std::optional<std::string> readAll(int fd, int limitMs) {
    std::string text;
    const auto start = Clock::now();
    for (;;) {
        const long left = limitMs - msSince(start);
        if (left <= 0) {
            return std::nullopt;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char chunk[256];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

// A forked child that runs body and hands its text back. A child that does not finish within
// limitMs is killed, and the result is empty.
class Child {
  public:
    explicit Child(const std::function<std::string()>& body) {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(out[0]);
            const std::string text = body();
            ssize_t ignored = write(out[1], text.data(), text.size());
            (void)ignored;
            _exit(0);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            close(out_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

    std::optional<std::string> result(int limitMs) {
        std::optional<std::string> text = readAll(out_, limitMs);
        if (!text) {
            return std::nullopt;
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::nullopt;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// One call in the child: its code and how long it took.
std::string timed(const char* name, const std::function<std::uint8_t()>& call) {
    const auto start = Clock::now();
    const std::uint8_t code = call();
    return std::string(name) + " " + std::to_string(code) + " " + std::to_string(msSince(start)) +
           "\n";
}

TEST(Fork, ACallUnderWayInAnotherThreadLeavesTheChildFree) {
    kinovex::test::PtyPeer peer;
    peer.bindPort(0);
    fakeusb::plugInController();
    setUART(0);

    // Another thread asks servo 3; the controller answers 300 ms after the request.
    std::atomic<bool> asked{false};
    std::uint8_t angle = 0, speed = 0, code = 255;
    std::thread controller([&] {
        const std::string request = peer.readFor(3000);
        asked = !request.empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peer.write("120;244;\n");
    });
    std::thread caller([&] { code = getServo(3, &angle, &speed); });
    const auto start = Clock::now();
    while (!asked && msSince(start) < 3000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(asked) << "the call never sent its request";

    // Forked while the call waits for its answer. In the child: a serial call (no one answers
    // there: it ends at its limit) and a USB call (the stand-in answers).
    Child child([] {
        std::string report = timed("serial", [] {
            std::uint8_t a = 0, s = 0;
            return getServo(3, &a, &s);
        });
        setUSB();
        report += timed("usb", [] {
            std::uint8_t a = 0, s = 0;
            return getServo(3, &a, &s);
        });
        return report;
    });
    ASSERT_TRUE(child.started());
    const std::optional<std::string> report = child.result(10000);
    caller.join();
    controller.join();

    ASSERT_TRUE(report.has_value()) << "the child's calls did not come back";
    int serialCode = -1, usbCode = -1;
    long serialMs = -1, usbMs = -1;
    ASSERT_EQ(std::sscanf(report->c_str(), "serial %d %ld\nusb %d %ld\n", &serialCode, &serialMs,
                          &usbCode, &usbMs),
              4)
        << *report;
    EXPECT_EQ(serialCode, SERVO_ERR_READ);
    // 1000 ms for the reply and 300 ms for a late one, with room for a loaded machine.
    EXPECT_LT(serialMs, 4000);
    EXPECT_EQ(usbCode, SERVO_OK);
    EXPECT_LT(usbMs, 2000);

    // The parent's call went its way: the fork waited for it, and it got its answer.
    EXPECT_EQ(code, SERVO_OK);
    EXPECT_EQ(angle, 120);
    EXPECT_EQ(speed, 10);
    setUSB();
}

// The handlers outlive the first fork: a child whose own thread holds the lock when it forks in
// turn leaves its child (the grandchild) free as well.
TEST(Fork, AChildOfAChildIsFreeToo) {
    fakeusb::plugInController();
    setUSB();
    Child child([] {
        std::atomic<bool> holding{false};
        std::thread holder([&] {
            const kinovex::LibraryLock lock;
            holding = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
        const auto start = Clock::now();
        while (!holding && msSince(start) < 3000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Forked while the holder has the lock: the fork waits for it.
        Child grandchild([] {
            return timed("usb", [] {
                std::uint8_t a = 0, s = 0;
                return getServo(3, &a, &s);
            });
        });
        std::optional<std::string> report = grandchild.result(5000);
        holder.join();
        return report.value_or("no report\n");
    });
    ASSERT_TRUE(child.started());
    const std::optional<std::string> report = child.result(10000);
    ASSERT_TRUE(report.has_value()) << "the child did not come back";
    int code = -1;
    long ms = -1;
    ASSERT_EQ(std::sscanf(report->c_str(), "usb %d %ld\n", &code, &ms), 2) << *report;
    EXPECT_EQ(code, SERVO_OK);
    EXPECT_LT(ms, 2000);
}

// A fork by the thread that holds the lock (a signal handler that interrupted a call, say) goes
// ahead instead of waiting for itself, the parent still holds the lock afterwards, and the child
// is free.
TEST(Fork, ByTheThreadHoldingTheLockGoesAhead) {
    fakeusb::plugInController();
    setUSB();
    std::optional<kinovex::LibraryLock> held;
    held.emplace();
    Child child([] {
        return timed("usb", [] {
            std::uint8_t a = 0, s = 0;
            return getServo(3, &a, &s);
        });
    });
    ASSERT_TRUE(child.started());
    const std::optional<std::string> report = child.result(10000);
    held.reset();
    ASSERT_TRUE(report.has_value()) << "the child did not come back";
    int code = -1;
    long ms = -1;
    ASSERT_EQ(std::sscanf(report->c_str(), "usb %d %ld\n", &code, &ms), 2) << *report;
    EXPECT_EQ(code, SERVO_OK);
    // The parent's lock is still its own and works as before.
    std::uint8_t a = 0, s = 0;
    EXPECT_EQ(getServo(3, &a, &s), SERVO_OK);
}

// Waits up to limitMs for a byte (or the close) on fd.
bool awaitSignal(int fd, int limitMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, limitMs) == 1;
}

TEST(Fork, APortTheParentHoldsStaysTheParents) {
    kinovex::test::PtyPeer peer;
    peer.bindPort(0);
    ASSERT_EQ(OpenComport(0, 9600), 0);
    const int fd = Cport[0];

    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    // The child says what it inherited, then, once the parent has reopened the port, tries it
    // itself.
    Child child([&] {
        close(ready[0]);
        close(go[1]);
        std::string report = "entry " + std::to_string(Cport[0]) + "\n";
        report +=
            std::string("descriptor ") + (fcntl(fd, F_GETFD) == -1 ? "closed" : "open") + "\n";
        close(ready[1]);
        awaitSignal(go[0], 10000);
        report += timed("open", [] { return openDevice_uart(); });
        return report;
    });
    ASSERT_TRUE(child.started());
    close(ready[1]);
    close(go[0]);
    ASSERT_TRUE(awaitSignal(ready[0], 10000));

    // The parent's exchange goes on, and once closed the port opens again: the child holds
    // no share of the parent's open file, nor of its lock.
    unsigned char request[] = {'m', '\n'};
    EXPECT_EQ(SendBuf(0, request, 2), 2);
    EXPECT_EQ(peer.readFor(1000), "m\n");
    CloseComport(0);
    EXPECT_EQ(OpenComport(0, 9600), 0);
    close(go[1]);

    const std::optional<std::string> report = child.result(10000);
    CloseComport(0);
    close(ready[0]);
    ASSERT_TRUE(report.has_value()) << "the child did not come back";
    int entry = 0, openCode = -1;
    long openMs = -1;
    char descriptor[16] = {};
    ASSERT_EQ(std::sscanf(report->c_str(), "entry %d\ndescriptor %15s\nopen %d %ld\n", &entry,
                          descriptor, &openCode, &openMs),
              4)
        << *report;
    EXPECT_EQ(entry, -1) << "the child's table still holds the parent's port";
    EXPECT_STREQ(descriptor, "closed");
    // The parent holds the port meanwhile: the child's own open is refused, and at once.
    EXPECT_EQ(openCode, SERVO_ERR_OPEN);
    EXPECT_LT(openMs, 1000);
}

} // namespace
