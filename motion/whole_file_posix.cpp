#include "whole_file.h"

#include "json_text.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kinovex::motion {

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The file that path names, through symbolic links, dangling ones too: a link to a file not yet
// made is kept, and the file is made where it points.
std::string fileOf(const std::string& path) {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        char resolved[PATH_MAX];
        if (::realpath(target.c_str(), resolved) != nullptr) {
            return resolved;
        }
        char link[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link - 1);
        if (n < 0) {
            break; // no link: a new file, or a fault that the write reports
        }
        link[n] = '\0';
        target = link[0] == '/' ? std::string(link) : folderOf(target) + "/" + link;
    }
    return target;
}

// A file-size limit (ulimit -f) answers a write past it with SIGXFSZ, which ends the program:
// held off on this thread while the file is written, the write fails with EFBIG instead, and
// the signal it left pending is taken back.
class FileSizeSignalHeld {
  public:
    FileSizeSignalHeld() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~FileSizeSignalHeld() {
        const timespec none{};
        while (sigtimedwait(&set_, nullptr, &none) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
    FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

  private:
    sigset_t set_;
    sigset_t old_;
};

} // namespace

ReadResult readWhole(const std::string& path, std::string& text, std::string& error) {
    // Opened without waiting, so that a FIFO cannot hold the open up; then only a regular file
    // is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            return ReadResult::Missing;
        }
        error = "cannot read " + printable(path) + ": " + std::strerror(errno);
        return ReadResult::Failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error =
            printable(path) + (S_ISDIR(info.st_mode) ? ": a folder, not a motion file"
                                                     : ": not a regular file, not a motion file");
        ::close(fd);
        return ReadResult::Failed;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        error = "cannot read " + printable(path) + ": " + std::strerror(errno);
        ::close(fd);
        return ReadResult::Failed;
    }
    return readOpened(file, path, text, error);
}

bool writeWhole(const std::string& path, const std::string& text, std::string& error) {
    // Through a symbolic link the file it names is replaced, not the link.
    const std::string target = fileOf(path);
    // The rename would replace a file that its owner made read-only: a file is written only
    // where it may be written.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        error = "cannot write " + printable(path) + ": " + std::strerror(errno);
        return false;
    }
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + printable(path) + ": " + std::strerror(errno);
        return false;
    }
    // The new file keeps the old one's permissions; a new file gets what the umask allows.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        ::fchmod(fd, old.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    bool ok = false;
    int failure = 0;
    {
        const FileSizeSignalHeld held;
        ok = writeAll(fd, text) && ::fsync(fd) == 0;
        failure = errno;
        if (::close(fd) != 0 && ok) {
            ok = false;
            failure = errno;
        }
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        error = "cannot write " + printable(path) + ": " + std::strerror(failure);
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

} // namespace kinovex::motion
