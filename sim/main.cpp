// kinovex-sim: runs a command with a simulated controller attached, or serves the serial side
// until interrupted.
#include "firmware.h"
#include "options.h"
#include "serial_frontend.h"
#include "usb_frontend.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignal{0};

void onStopSignal(int sig) {
    stopSignal.store(sig);
    stopRequested.store(true);
}

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::vector<char*> argvOf(std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (std::string& arg : command) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return argv;
}

int exitStatusOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 1;
}

int runSerial(kinovex::sim::SimOptions& options, kinovex::sim::Firmware& firmware) {
    kinovex::sim::SerialFrontend frontend(firmware, options);
    std::string error;
    if (!frontend.open(error)) {
        std::fprintf(stderr, "kinovex-sim: %s\n", error.c_str());
        return 1;
    }
    installStopHandlers();
    if (options.command.empty()) {
        std::printf("%s\n", frontend.path().c_str());
        std::fflush(stdout);
        frontend.serve(stopRequested);
        return 0;
    }

    std::vector<char*> argv = argvOf(options.command);
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "kinovex-sim: fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        setenv("KINOVEX_COM1", frontend.path().c_str(), 1);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "kinovex-sim: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    bool forwarded = false;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            return exitStatusOf(status);
        }
        if (done < 0 && errno != EINTR) {
            return 1;
        }
        if (stopRequested.load() && !forwarded) {
            kill(child, stopSignal.load());
            forwarded = true;
        }
        frontend.step(10);
    }
}

} // namespace

int main(int argc, char** argv) {
    kinovex::sim::SimOptions options;
    std::string error;
    switch (kinovex::sim::parseOptions(argc, argv, options, error)) {
    case kinovex::sim::ParseResult::Help:
        std::fputs(kinovex::sim::usage().c_str(), stdout);
        return 0;
    case kinovex::sim::ParseResult::Error:
        std::fprintf(stderr, "kinovex-sim: %s\n%s", error.c_str(), kinovex::sim::usage().c_str());
        return 2;
    case kinovex::sim::ParseResult::Run:
        break;
    }
    kinovex::sim::Firmware firmware(options.servos, options.motion);
    if (options.transport == kinovex::sim::Transport::Usb) {
        std::vector<char*> childArgv = argvOf(options.command);
        return kinovex::sim::runUsb(options, firmware, childArgv.data());
    }
    return runSerial(options, firmware);
}
