#include "command_runner.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kinovex::sim {
namespace {

std::atomic<bool> stopFlag{false};
std::atomic<int> lastSignal{0};
std::atomic<unsigned> signalCount{0};

void onStopSignal(int sig) {
    lastSignal.store(sig);
    signalCount.fetch_add(1);
    stopFlag.store(true);
}

// Our environment with env's variables replaced or added, as execve takes it.
std::vector<std::string> environmentFor(const Environment& env) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const auto& [name, value] : env) {
            replaced = replaced || text.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!replaced) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : env) {
        result.push_back(name + "=" + value);
    }
    return result;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }
}

const std::atomic<bool>& stopRequested() {
    return stopFlag;
}

int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus)) {
        return 128 + WTERMSIG(waitStatus);
    }
    return 1;
}

int runCommand(const std::vector<std::string>& command, const Environment& env,
               const std::function<void(int)>& step) {
    // Everything the child needs is made before fork: between fork and exec it only calls what
    // is safe in a copy of a process that may have threads.
    std::vector<std::string> args = command;
    std::vector<std::string> vars = environmentFor(env);
    std::vector<char*> argv = pointersTo(args);
    std::vector<char*> envp = pointersTo(vars);
    const pid_t parent = ::getpid();

    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "kinovex-sim: cannot start %s: %s\n", argv[0], std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        // The command cannot outlive the controller it talks to. The check after the call
        // covers a simulator that died before it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(1);
        }
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            std::signal(sig, SIG_DFL);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        const char* reason = std::strerror(errno);
        std::fprintf(stderr, "kinovex-sim: cannot run %s: %s\n", argv[0], reason);
        ::_exit(127);
    }

    unsigned forwarded = 0; // a signal caught before the start is passed on at once
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            return exitStatusOf(status);
        }
        if (done < 0 && errno != EINTR) {
            std::fprintf(stderr, "kinovex-sim: waiting for %s: %s\n", argv[0],
                         std::strerror(errno));
            return 1;
        }
        const unsigned count = signalCount.load();
        if (count != forwarded) {
            ::kill(child, lastSignal.load());
            forwarded = count;
        }
        step(10);
    }
}

} // namespace kinovex::sim
