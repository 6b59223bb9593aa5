// Who the serial open keeps out, and that nothing of it outlives the process: a program killed
// while it holds the port leaves the tty free for everyone, root or not; a flock or a live UUCP
// lock file of another program refuses the open, a stale one does not.
#include "KinovexLib.h"
#include "exported.h"
#include "os_clock.h"
#include "pty_peer.h"
#include "serial/uucp_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using kinovex::test::PtyPeer;
namespace uucp = kinovex::port::uucp;

constexpr uid_t kNobody = 65534;

std::pair<int, std::string> openCapturing(int index) {
    testing::internal::CaptureStdout();
    int rc = OpenComport(index, 9600);
    return {rc, testing::internal::GetCapturedStdout()};
}

// A child process; the destructor kills and reaps it if it is still there.
class Child {
  public:
    // Runs body in a child; the child signals through a pipe when body returns true (it then
    // waits to be killed) and exits 1 when it returns false.
    template <typename Body> explicit Child(Body body) {
        int p[2];
        if (pipe(p) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            ::close(p[0]);
            char ok = body() ? 'y' : 'n';
            (void)!::write(p[1], &ok, 1);
            if (ok != 'y') {
                _exit(1);
            }
            for (;;) {
                pause();
            }
        }
        ::close(p[1]);
        char got = 0;
        ready_ = pid_ > 0 && ::read(p[0], &got, 1) == 1 && got == 'y';
        ::close(p[0]);
    }
    ~Child() { end(SIGKILL); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    void end(int signal) {
        if (pid_ > 0) {
            kill(pid_, signal);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A process id that belonged to a process that has just exited.
pid_t deadPid() {
    pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
    return pid;
}

// Runs OpenComport(index) in a child process as the user nobody: its exit status is the result.
int openAsNobody(int index) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(100);
        }
        int rc = OpenComport(index, 9600);
        CloseComport(index);
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

int exclusiveFlag(const std::string& tty) {
    int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int excl = -1;
    if (ioctl(fd, TIOCGEXCL, &excl) != 0) {
        excl = -1;
    }
    ::close(fd);
    return excl;
}

class PortExclusive : public ::testing::Test {
  protected:
    void SetUp() override { peer.bindPort(0); }
    void TearDown() override { CloseComport(0); }
    PtyPeer peer;
};

// The opener is killed while it waits for a reply; the peer keeps the tty open all along, as a
// simulator, a virtual port or a daemon would.
TEST_F(PortExclusive, AKilledOpenerLeavesNothingBehind) {
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chmod(peer.slavePath().c_str(), 0666), 0);
    }
    for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        {
            Child opener([] {
                if (OpenComport(0, 9600) != 0) {
                    return false;
                }
                std::fflush(stdout);
                return true; // and waits, port open, until the signal
            });
            ASSERT_TRUE(opener.ready());
            EXPECT_EQ(exclusiveFlag(peer.slavePath()), 0) << "the tty is marked exclusive";
            opener.end(signal);
        }
        EXPECT_EQ(exclusiveFlag(peer.slavePath()), 0) << "the tty stayed exclusive";
        // Root is never refused by the tty's exclusive flag; only another user shows it.
        if (root) {
            EXPECT_EQ(openAsNobody(0), 0) << "a user other than root is locked out";
        }
        EXPECT_EQ(OpenComport(0, 9600), 0);
        CloseComport(0);
    }
    if (!root) {
        GTEST_LOG_(INFO) << "not root: the open by another user was not tried";
    }
}

TEST_F(PortExclusive, AFlockOfAnotherProcessRefusesTheOpenUntilItEnds) {
    const std::string tty = peer.slavePath();
    Child holder([&tty] {
        int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_TRUE(holder.ready());
    auto [rc, printed] = openCapturing(0);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(printed, "unable to open comport\n");
    EXPECT_EQ(Cport[0], -1);

    holder.end(SIGKILL);
    EXPECT_EQ(OpenComport(0, 9600), 0);
}

TEST_F(PortExclusive, AnOpenPortHoldsAFlockAgainstOthers) {
    ASSERT_EQ(OpenComport(0, 9600), 0);
    int fd = ::open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    CloseComport(0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

// A lock file in a scratch folder standing in for /run/lock.
class LockFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kinovex-lock-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::remove(file("LCK..ttyUSB0").c_str());
        std::remove(file("LCK..pts_3").c_str());
        std::remove(file("link").c_str());
        rmdir(dir.c_str());
    }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    void write(const std::string& name, const void* data, std::size_t size) const {
        FILE* f = std::fopen(file(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    void writeText(const std::string& name, const std::string& text) const {
        write(name, text.data(), text.size());
    }
    bool held(const std::string& device) const {
        return uucp::heldByAnotherProcess(device, {dir.c_str()});
    }
    std::string dir;
};

TEST(UucpLockName, FollowsTheDeviceBelowDev) {
    const struct {
        const char* device;
        const char* lock;
    } cases[] = {
        {"/dev/ttyUSB0", "LCK..ttyUSB0"}, {"/dev/ttyS0", "LCK..ttyS0"},
        {"/dev/pts/3", "LCK..pts_3"},     {"/home/me/vport", "LCK..vport"},
        {"vport", "LCK..vport"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uucp::lockName(c.device), c.lock) << c.device;
    }
}

TEST_F(LockFolder, OnlyALiveOtherProcessHoldsThePort) {
    Child live([] { return true; });
    ASSERT_TRUE(live.ready());
    const std::int32_t livePid = live.pid();
    const struct {
        const char* name;
        std::string content;
        bool held;
    } cases[] = {
        {"LiveTenCharacters",
         std::string(10 - std::to_string(livePid).size(), ' ') + std::to_string(livePid) + "\n",
         true},
        {"LiveBare", std::to_string(livePid), true},
        {"LiveBinary", std::string(reinterpret_cast<const char*>(&livePid), 4), true},
        {"DeadProcess", "     " + std::to_string(deadPid()) + "\n", false},
        {"ThisProcess", std::to_string(getpid()) + "\n", false},
        {"Empty", "", false},
        {"NoNumber", "locked by me\n", false},
        {"Zero", "         0\n", false},
    };
    EXPECT_FALSE(held("/dev/ttyUSB0")) << "no lock file";
    for (const auto& c : cases) {
        writeText("LCK..ttyUSB0", c.content);
        EXPECT_EQ(held("/dev/ttyUSB0"), c.held) << c.name;
    }
    writeText("LCK..pts_3", std::to_string(livePid) + "\n");
    EXPECT_TRUE(held("/dev/pts/3"));
    EXPECT_FALSE(held("/dev/pts/4"));
}

TEST_F(LockFolder, ALinkIsCheckedUnderTheNameOfItsTarget) {
    PtyPeer peer;
    Child live([] { return true; });
    ASSERT_TRUE(live.ready());
    ASSERT_EQ(symlink(peer.slavePath().c_str(), file("link").c_str()), 0);
    const std::string lock = uucp::lockName(peer.slavePath());
    writeText(lock, std::to_string(live.pid()) + "\n");
    EXPECT_TRUE(held(file("link")));
    std::remove(file(lock).c_str());
}

// Each lock-file name is opened once per folder: a path that is already the tty's own gives one
// name, not the same one twice. Counted by the kernel (inotify reports every open of a file in
// the folder); the lock files name a dead process, so every lookup reads them.
TEST_F(LockFolder, EachNameIsLookedUpOnce) {
    PtyPeer peer;
    ASSERT_EQ(symlink(peer.slavePath().c_str(), file("link").c_str()), 0);
    const std::string ttyLock = uucp::lockName(peer.slavePath());
    const std::string stale = "     " + std::to_string(deadPid()) + "\n";
    writeText(ttyLock, stale);
    writeText("LCK..link", stale);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes are watched too: the kernel merges an event with an identical one still unread, so
    // two opens in a row would show as one.
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    const auto opensOf = [&](const std::string& device) {
        EXPECT_FALSE(held(device));
        int opens = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
            for (char* e = events; e < events + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(e);
                opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                e += sizeof(inotify_event) + event->len;
            }
        }
        return opens;
    };
    EXPECT_EQ(opensOf(peer.slavePath()), 1) << "the tty's own path";
    EXPECT_EQ(opensOf(file("link")), 2) << "a link: its own name and its target's";
    close(watch);
    std::remove(file(ttyLock).c_str());
    std::remove(file("LCK..link").c_str());
}

// Through the open, with the system's own lock folders.
TEST_F(PortExclusive, ALiveLockFileInTheSystemFolderRefusesTheOpen) {
    for (const char* folder : {"/run/lock", "/var/lock"}) {
        SCOPED_TRACE(folder);
        const std::string path = std::string(folder) + "/" + uucp::lockName(peer.slavePath());
        if (access(folder, W_OK) != 0) {
            GTEST_SKIP() << folder << " is not writable here";
        }
        Child live([] { return true; });
        ASSERT_TRUE(live.ready());
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "%10d\n", static_cast<int>(live.pid()));
        std::fclose(f);

        auto [rc, printed] = openCapturing(0);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(printed, "unable to open comport\n");
        live.end(SIGKILL); // the lock file is stale from now on
        EXPECT_EQ(OpenComport(0, 9600), 0);
        CloseComport(0);
        std::remove(path.c_str());
    }
}

} // namespace
