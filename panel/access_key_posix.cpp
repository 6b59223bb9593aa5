/*
 * Supplies random bytes from getrandom and opens a key file only after its descriptor has passed
 * the checks on type, owner and mode. Each check that fails sets its own message and falls through
 * to a shared close.
 */
#include "access_key.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kinovex::panel {

bool randomBytes(unsigned char* out, std::size_t size, std::string& error) {
    while (size > 0) {
        const ssize_t n = ::getrandom(out, size, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::strerror(errno);
            return false;
        }
        // getrandom may return fewer bytes than asked for, so the loop moves on by what came and
        // asks for the rest.
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::FILE* openPrivate(const std::string& path, std::string& error) {
    // Checked on the descriptor that is then read, so the file cannot change in between; a FIFO
    // does not hold the open up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::string("cannot read it: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "not a regular file";
    } else if (info.st_uid != ::geteuid()) {
        error = "it belongs to another user, who could change the key";
    } else if ((info.st_mode & 066) != 0) {
        // Mode 0640 leaves 040 under the mask 066, so the message says others may "read" it (mode
        // 0640).
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        error = std::string("others may ") +
                ((info.st_mode & 044) != 0 ? ((info.st_mode & 022) != 0 ? "read and write" : "read")
                                           : "write") +
                " it (mode " + mode + "); make it private (chmod 600)";
    } else if (std::FILE* file = ::fdopen(fd, "rb")) {
        // The stream now owns the descriptor, so this path returns before the close below.
        return file;
    } else {
        // The message is built before close, which may change errno.
        error = std::string("cannot read it: ") + std::strerror(errno);
    }
    ::close(fd);
    return nullptr;
}

} // namespace kinovex::panel
