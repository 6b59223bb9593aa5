#include "temp_folder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kinovex::sim {
namespace {

int removeEntry(const char* path, const struct stat*, int, FTW*) {
    return ::remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

// The watcher: no signal from the terminal or the shell ends it before it has done its job, and
// in a session of its own it is not in the process group that a harness kills as a whole.
[[noreturn]] void watch(int lifeline, const std::string& path) {
    ::setsid();
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        std::signal(sig, SIG_IGN);
    }
    // Hold nothing of the simulator's open: whoever waits for its output or its files must not
    // wait for the watcher.
    ::dup2(lifeline, STDIN_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close_range(3, ~0U, 0);
    char byte;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break; // the simulator has gone
        }
    }
    removeTree(path);
    ::_exit(0);
}

} // namespace

bool removeTree(const std::string& path) {
    return ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0 || errno == ENOENT;
}

bool TempFolder::create(std::string& error) {
    const char* base = std::getenv("TMPDIR");
    const std::string pattern = std::string(base && *base ? base : "/tmp") + "/kinovex-sim.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        error = "cannot create a folder in " + pattern.substr(0, pattern.rfind('/')) + ": " +
                std::strerror(errno);
        return false;
    }
    path_ = name.data();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    watcher_ = ::fork();
    if (watcher_ == 0) {
        ::close(ends[1]);
        watch(ends[0], path_);
    }
    ::close(ends[0]);
    lifeline_ = ends[1];
    if (watcher_ < 0) {
        error = std::string("cannot start the folder's watcher: ") + std::strerror(errno);
        return false;
    }
    return true;
}

TempFolder::~TempFolder() {
    if (!path_.empty()) {
        removeTree(path_);
    }
    if (lifeline_ >= 0) {
        ::close(lifeline_);
    }
    if (watcher_ > 0) {
        int status = 0;
        while (::waitpid(watcher_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace kinovex::sim
