/*
 * Creates a pseudo-terminal and plays the device on its master side while the code under test
 * opens the slave path found through an environment variable. Test bytes enter through write() and
 * the host's bytes come out through readFor(), both on the master. The peer's own slave descriptor
 * serves to set and inspect the line attributes, which belong to the tty and so reflect what the
 * host configured through its descriptor. Failing system calls in setup, attribute access and
 * write() end in an exception carrying the errno text.
 */
#include "pty_peer.h"

// termios2 from the kernel headers: it reports any line speed, 128000 included. It cannot be
// mixed with <termios.h> in one file.
#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kinovex::test {

namespace {

// Reads errno for the message, so nothing that may change errno should run between the failed call
// and this one.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("pty peer: " + what + ": " + std::strerror(errno));
}

termios2 attributes(int fd) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) {
        fail("TCGETS2");
    }
    return t;
}

} // namespace

PtyPeer::PtyPeer() {
    // O_NOCTTY keeps the pty from becoming the process's controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of programs the test executes.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        fail("posix_openpt");
    }
    char name[128] = {};
    // The slave can be opened only after it has been granted and unlocked, so this precedes the
    // open below.
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        // close() may overwrite errno, so the original cause is kept for fail() to report. The
        // master is closed by hand because a destructor does not run for an object whose
        // constructor throws.
        int saved = errno;
        ::close(master_);
        errno = saved;
        fail("unlocking the pty");
    }
    slavePath_ = name;
    // O_NONBLOCK is what lets stopReading() notice a full queue instead of blocking on it.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) {
        int saved = errno;
        ::close(master_);
        errno = saved;
        fail("opening " + slavePath_);
    }
    // Raw from the start: a canonical, echoing tty would bounce the test's bytes back to the
    // master before the host has set the line up.
    termios2 t = attributes(slave_);
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // The size bits are cleared before CS8 is set, since CSIZE is a multi-bit field. The line
    // speed bits in c_cflag are kept.
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | CSTOPB | CRTSCTS)) | CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (ioctl(slave_, TCSETS2, &t) != 0) {
        fail("TCSETS2");
    }
}

PtyPeer::~PtyPeer() {
    if (!boundVar_.empty()) {
        // An empty optional means the variable did not exist before, so it is removed; a variable
        // that was set to an empty string gets that empty string back.
        if (previousValue_) {
            setenv(boundVar_.c_str(), previousValue_->c_str(), 1);
        } else {
            unsetenv(boundVar_.c_str());
        }
    }
    if (slave_ >= 0) {
        ::close(slave_);
    }
    closeMaster();
}

void PtyPeer::bindPort(int index) {
    std::string var = "KINOVEX_COM" + std::to_string(index + 1);
    // Saves the earlier value on the first call only: on a repeat for the same index the variable
    // already holds this peer's path, and saving that would lose the value to restore.
    if (boundVar_.empty()) {
        boundVar_ = var;
        if (const char* old = std::getenv(var.c_str())) {
            previousValue_ = old;
        }
    }
    setenv(var.c_str(), slavePath_.c_str(), 1);
}

void PtyPeer::write(const std::string& bytes) {
    write(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void PtyPeer::write(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The kernel may take only part of the data: if 6 of 10 bytes are accepted, the next pass
        // sends the remaining 4 from offset 6.
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("writing to the master");
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string PtyPeer::readFor(int timeoutMs, int quietMs) {
    std::string got;
    // The first wait uses timeoutMs and each later one quietMs, so the total can exceed timeoutMs.
    // With 100 and 20, a byte arriving after 90 ms is returned at about 110 ms if nothing follows.
    int wait = timeoutMs;
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // Covers a timeout, a poll error and a hang-up without data; what has been collected so
        // far is returned in each case.
        if (r <= 0 || (p.revents & POLLIN) == 0) {
            return got;
        }
        char chunk[512];
        ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0) {
            return got;
        }
        got.append(chunk, static_cast<std::size_t>(n));
        wait = quietMs;
    }
}

long PtyPeer::stopReading() {
    const unsigned char chunk[4096] = {};
    long total = 0;
    // The kernel moves queued bytes on towards the master in the background, which can make room
    // again for a moment: fill until a pause has made no room at all.
    for (long round = 1; round > 0;) {
        round = 0;
        for (;;) {
            ssize_t n = ::write(slave_, chunk, sizeof chunk);
            if (n > 0) {
                round += n;
            } else if (!(n < 0 && errno == EINTR)) {
                break;
            }
        }
        total += round;
        // With no descriptors, poll() is just a 50 ms sleep that gives the kernel time to move
        // bytes.
        poll(nullptr, 0, 50);
    }
    return total;
}

void PtyPeer::closeMaster() {
    if (master_ >= 0) {
        ::close(master_);
        // Marks the side as closed, so that the destructor's call after an explicit closeMaster()
        // does nothing.
        master_ = -1;
    }
}

void PtyPeer::setCooked() {
    termios2 t = attributes(slave_);
    t.c_iflag = ICRNL | IXON | IXANY | ISTRIP | INPCK;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    // CS7 is set after clearing CSIZE because the size values share bits: combined with a leftover
    // CS8 it would still read as CS8.
    t.c_cflag = (t.c_cflag & ~(CSIZE | CLOCAL)) | CS7 | PARENB | CSTOPB | CRTSCTS | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    if (ioctl(slave_, TCSETS2, &t) != 0) {
        fail("TCSETS2");
    }
}

long PtyPeer::lineSpeed() const {
    // c_ospeed holds the rate as a plain number, so no table of speed constants is needed.
    return static_cast<long>(attributes(slave_).c_ospeed);
}

bool PtyPeer::isRaw8N1() const {
    termios2 t = attributes(slave_);
    const tcflag_t inputBad =
        IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK;
    const tcflag_t localBad = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
    // Flags that must be off are tested against 0, while CSIZE and CLOCAL|CREAD are compared with
    // the full value: a plain non-zero test would pass with only one of the two set.
    return (t.c_iflag & inputBad) == 0 && (t.c_oflag & OPOST) == 0 && (t.c_lflag & localBad) == 0 &&
           (t.c_cflag & CSIZE) == CS8 && (t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 &&
           (t.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD) && t.c_cc[VMIN] == 0 &&
           t.c_cc[VTIME] == 0;
}

int openDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        // Skips the "." and ".." entries. With descriptors 0, 1 and 2 open, the listing holds four
        // numbers including the one opendir() took, and the result is 3.
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count - 1; // the directory's own descriptor
}

} // namespace kinovex::test
