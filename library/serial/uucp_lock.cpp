#include "serial/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kinovex::port::uucp {

namespace {

// The process id a lock file names, or 0 when it names none. The usual form is ten characters,
// the decimal id padded with spaces, and a newline; old programs wrote the id as a 4-byte
// binary integer.
long lockOwner(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return 0;
    }
    char text[32] = {};
    ssize_t n;
    do {
        n = ::read(fd, text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) {
        return 0;
    }
    const char* c = text;
    while (*c == ' ' || *c == '\t') {
        ++c;
    }
    long pid = 0;
    const char* digits = c;
    while (*c >= '0' && *c <= '9' && pid <= INT_MAX) {
        pid = pid * 10 + (*c - '0');
        ++c;
    }
    bool ascii = c != digits && (*c == '\n' || *c == '\0' || *c == ' ');
    if (!ascii) {
        if (n != 4) {
            return 0;
        }
        std::int32_t binary;
        std::memcpy(&binary, text, sizeof binary);
        pid = binary;
    }
    return pid > 0 && pid <= INT_MAX ? pid : 0;
}

bool alive(long pid) {
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool heldIn(const char* folder, const std::string& name) {
    long pid = lockOwner(std::string(folder) + "/" + name);
    return pid != 0 && pid != static_cast<long>(getpid()) && alive(pid);
}

} // namespace

std::string lockName(const std::string& devicePath) {
    static constexpr char kDev[] = "/dev/";
    std::string name;
    if (devicePath.compare(0, sizeof kDev - 1, kDev) == 0) {
        name = devicePath.substr(sizeof kDev - 1);
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
    } else {
        std::size_t slash = devicePath.rfind('/');
        name = slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
    }
    return "LCK.." + name;
}

bool heldByAnotherProcess(const std::string& devicePath,
                          std::initializer_list<const char*> folders) {
    std::string names[2] = {lockName(devicePath), {}};
    // A program given /dev/serial/by-id/... may lock under the name of the tty itself; a path
    // that is already the tty's gives the same name, which is looked up once.
    if (char* real = realpath(devicePath.c_str(), nullptr); real != nullptr) {
        names[1] = lockName(real);
        std::free(real);
        if (names[1] == names[0]) {
            names[1].clear();
        }
    }
    for (const char* folder : folders) {
        for (const std::string& name : names) {
            if (!name.empty() && heldIn(folder, name)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace kinovex::port::uucp
