// The port layer on Linux. termios2 (from the kernel headers, which cannot be mixed with
// <termios.h>) sets any line speed through BOTHER, so 128000 and 256000 are real rates too.
#include "serial/port_layer.h"

#include "os_clock.h"
#include "serial/port_posix.h"
#include "serial/uucp_lock.h"
#include "trace.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kinovex::port {

std::string posix::devicePath(const char* deviceName) {
    static constexpr char kPrefix[] = "\\\\.\\COM";
    constexpr std::size_t kPrefixLen = sizeof kPrefix - 1;
    if (deviceName == nullptr || std::strncmp(deviceName, kPrefix, kPrefixLen) != 0) {
        return {};
    }
    const char* digits = deviceName + kPrefixLen;
    long n = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || n > 1000) {
            return {};
        }
        n = n * 10 + (*c - '0');
    }
    if (*digits == '\0' || *digits == '0' || n < 1) {
        return {};
    }
    std::string var = "KINOVEX_COM" + std::to_string(n);
    // Set but empty names no port at all: falling back to /dev/ttyS<n-1> here could open the
    // system console and leave it in raw mode.
    if (const char* path = std::getenv(var.c_str()); path != nullptr) {
        return path;
    }
    return "/dev/ttyS" + std::to_string(n - 1);
}

static_assert(kModemCts == TIOCM_CTS, "the driver tests clear-to-send with this bit");

namespace {

bool getAttributes(int handle, termios2& t) {
    while (ioctl(handle, TCGETS2, &t) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool setAttributes(int handle, const termios2& t) {
    while (ioctl(handle, TCSETS2, &t) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

void closeQuietly(int fd) {
    int saved = errno;
    ::close(fd);
    errno = saved;
}

// Sleeps until the event, a hang-up or an error is reported on handle, or the monotonic clock
// reaches deadlineUs: 1 reported, 0 deadline passed, -1 failure.
int waitFor(int handle, short event, std::int64_t deadlineUs) {
    for (;;) {
        std::int64_t left = deadlineUs - os::monotonicUs();
        if (left <= 0) {
            return 0;
        }
        // ppoll measures the timeout on the monotonic clock, to the microsecond.
        timespec timeout{static_cast<time_t>(left / 1000000),
                         static_cast<long>(left % 1000000) * 1000};
        pollfd p{handle, event, 0};
        int r = ppoll(&p, 1, &timeout, nullptr);
        if (r < 0) {
            if (errno == EINTR) {
                continue; // with the time that is left
            }
            return -1;
        }
        if (r == 0) {
            continue; // recheck the clock: returns 0 once the deadline has really passed
        }
        return (p.revents & POLLNVAL) != 0 ? -1 : 1;
    }
}

} // namespace

// Keeping out other openers. Linux cannot show every program that has the tty open, so the open
// refuses where another program has announced that it holds the port, and announces itself in
// the same way:
//  - flock(LOCK_EX | LOCK_NB) on the open tty: refused while another open file holds the lock
//    (another program of ours, pyserial with exclusive=True, any program that flocks), and held
//    by us until the port is closed. The kernel drops it with the descriptor, so a killed
//    program leaves nothing behind.
//  - a UUCP lock file LCK..<name> in /run/lock or /var/lock of a live process (minicom, picocom,
//    cu): refused, and checked before the device is opened, since opening a real serial port
//    raises its modem lines. A lock file of a dead process is stale and counts as absent.
// Deliberately not used:
//  - TIOCEXCL: a flag on the tty, not on the descriptor, that nothing clears when the process
//    dies; a program killed during its wait would lock every later non-root opener out for as
//    long as anything else keeps the tty open.
//  - a lock file of our own: a killed program cannot remove it, and a stale file whose process
//    id has been reused keeps everyone out; it also needs write access to the lock folder. Our
//    port is open for one exchange, about a second at most, and the flock covers that time for
//    the programs that flock.
// Programs that open the tty without any lock (cat, screen, pyserial's default, a plain open)
// are not seen, and they in turn do not see us.
static int openUntraced(const char* deviceName) {
    std::string path = posix::devicePath(deviceName);
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (uucp::heldByAnotherProcess(path)) {
        errno = EBUSY;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    // With standard input or output closed the kernel may hand out 0..2; the driver's table
    // uses 0 for "never opened", so move the port above them.
    if (fd < kFirstHandle) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstHandle);
        closeQuietly(fd);
        if (moved < 0) {
            return -1;
        }
        fd = moved;
    }
    termios2 t{};
    bool ok = getAttributes(fd, t); // a terminal, or no serial port at all
    while (ok && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ok = errno == EINTR;
    }
    // A late reply to an earlier exchange must never be taken for the answer to this one.
    if (!ok || ioctl(fd, TCFLSH, TCIFLUSH) != 0) {
        closeQuietly(fd);
        return -1;
    }
    return fd;
}

static bool setLineUntraced(int handle, const LineSettings& settings) {
    if (settings.baud <= 0 || settings.baud > UINT_MAX) {
        return false;
    }
    tcflag_t size;
    switch (settings.dataBits) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false;
    }
    if (settings.stopBits != 1 && settings.stopBits != 2) {
        return false;
    }
    termios2 t{};
    if (!getAttributes(handle, t)) {
        return false;
    }
    // Raw: bytes pass unchanged both ways, no echo, no signals, no software flow control.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD |
                                        (CBAUD << IBSHIFT));
    t.c_cflag |= size | CLOCAL | CREAD | BOTHER | (BOTHER << IBSHIFT);
    if (settings.parity != Parity::None) {
        t.c_cflag |= PARENB;
        t.c_iflag |= INPCK;
        if (settings.parity == Parity::Odd) {
            t.c_cflag |= PARODD;
        }
    }
    if (settings.stopBits == 2) {
        t.c_cflag |= CSTOPB;
    }
    t.c_ospeed = static_cast<speed_t>(settings.baud);
    t.c_ispeed = static_cast<speed_t>(settings.baud);
    return setAttributes(handle, t);
}

static bool setReadReturnsAtOnceUntraced(int handle) {
    termios2 t{};
    if (!getAttributes(handle, t)) {
        return false;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return setAttributes(handle, t);
}

long read(int handle, unsigned char* buf, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(handle, buf, size);
        if (n > 0) {
            return static_cast<long>(n);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return -1;
        }
        // Nothing there. A tty that hung up reads the same way, so ask poll which it is.
        pollfd p{handle, POLLIN, 0};
        int r = poll(&p, 1, 0);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return -1;
        }
        return 0;
    }
}

static long writeUntraced(int handle, const unsigned char* buf, std::size_t size,
                          std::int64_t deadlineUs) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(handle, buf + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return -1;
        }
        // The output queue is full: wait for room until the deadline.
        int r = waitFor(handle, POLLOUT, deadlineUs);
        if (r == 0) {
            // A far end that stopped taking bytes. Drop what is queued, or the close would wait
            // for it to drain (up to half a minute on a serial port).
            ioctl(handle, TCFLSH, TCOFLUSH);
            return -1;
        }
        if (r < 0) {
            return -1;
        }
    }
    return static_cast<long>(done);
}

// The entry points with the KINOVEX_DEBUG trace: the path opened, and why an open, a setting or a
// write failed. errno is kept for the caller.
namespace {

// What the commonest failures mean for the user, after the system's own text.
const char* hintFor(int error) {
    switch (error) {
    case EBUSY:
    case EWOULDBLOCK:
        return " (the port is held by another program)";
    case EACCES:
        return " (serial ports belong to the group dialout)";
    case ENOTTY:
        return " (not a serial port)";
    default:
        return "";
    }
}

void traceFailure(const char* what, int error) {
    trace::line("serial: %s: %s%s", what, std::strerror(error), hintFor(error));
}

} // namespace

int open(const char* deviceName) {
    const int fd = openUntraced(deviceName);
    if (trace::enabled()) {
        const int error = errno;
        const std::string path = posix::devicePath(deviceName);
        const std::string name = deviceName != nullptr ? deviceName : "(null)";
        if (path.empty()) {
            // The driver passes only its table's names, so a missing path means a variable set
            // to nothing: name it, since that is where the user must look.
            const std::size_t com = name.rfind("COM");
            const std::string variable =
                "KINOVEX_COM" +
                (com == std::string::npos ? std::string("n") : name.substr(com + 3));
            trace::line("serial: no device for %s: %s is set but empty", name.c_str(),
                        variable.c_str());
        } else if (fd >= 0) {
            trace::line("serial: opened %s for %s", path.c_str(), name.c_str());
        } else {
            traceFailure(("cannot open " + path + " for " + name).c_str(), error);
        }
        errno = error;
    }
    return fd;
}

bool setLine(int handle, const LineSettings& settings) {
    const bool ok = setLineUntraced(handle, settings);
    if (!ok && trace::enabled()) {
        const int error = errno;
        char what[96];
        std::snprintf(what, sizeof what, "cannot set %ld baud, %d%c%d", settings.baud,
                      settings.dataBits, static_cast<char>(settings.parity), settings.stopBits);
        traceFailure(what, error);
        errno = error;
    }
    return ok;
}

bool setReadReturnsAtOnce(int handle) {
    const bool ok = setReadReturnsAtOnceUntraced(handle);
    if (!ok && trace::enabled()) {
        const int error = errno;
        traceFailure("cannot make reads return at once", error);
        errno = error;
    }
    return ok;
}

long write(int handle, const unsigned char* buf, std::size_t size, std::int64_t deadlineUs) {
    const long written = writeUntraced(handle, buf, size, deadlineUs);
    if (written < 0 && trace::enabled()) {
        const int error = errno;
        char what[96];
        std::snprintf(what, sizeof what, "write of %zu bytes failed", size);
        if (os::monotonicUs() >= deadlineUs) {
            trace::line("serial: %s: not done in time, the far end takes no bytes", what);
        } else {
            traceFailure(what, error);
        }
        errno = error;
    }
    return written;
}

int waitReadable(int handle, std::int64_t deadlineUs) {
    return waitFor(handle, POLLIN, deadlineUs);
}

int modemLines(int handle) {
    int bits = 0;
    if (ioctl(handle, TIOCMGET, &bits) != 0) {
        return -1;
    }
    return bits;
}

void close(int handle) {
    if (handle < 0) {
        return;
    }
    // The flock goes with the descriptor.
    ::close(handle);
}

} // namespace kinovex::port
