// kinovex-panel: a local web page and JSON API over the library's public operations.
#include "access_key.h"
#include "address_text.h"
#include "advice.h"
#include "api.h"
#include "device_worker.h"
#include "environment.h"
#include "http_server.h"
#include "library_output.h"
#include "motion_api.h"
#include "motion_store.h"
#include "options.h"
#include "program_main.h"
#include "request_guard.h"

#include <json_text.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace {

using namespace kinovex::panel;

// A stop ends the panel within 1.5 s: the server closes first, the worker gets the rest.
constexpr std::chrono::milliseconds kWorkerStopLimit{1200};

std::string hostPort(const std::string& address, unsigned port) {
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// True when a stop signal came before the server could take it (POSIX: it waits, blocked).
bool stopPending() {
#ifdef _WIN32
    return false;
#else
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
#endif
}

int runPanel(int argc, char** argv) {
    PanelOptions options;
    std::string error;
    const ParseResult parsed = parseOptions(argc, argv, options, error);
    if (const auto status = kinovex::cli::answerParse(
            parsed, {"kinovex-panel", usage(), "\n" + usage(), 2}, error)) {
        return *status;
    }
    MotionStore motionStore(options.servos);
    if (!options.motionFile.empty() && !motionStore.open(options.motionFile, error)) {
        std::fprintf(stderr, "kinovex-panel: %s\n", error.c_str());
        return 1;
    }
    if (options.usbSerialGiven) {
        kinovex::cli::setEnvironment("KINOVEX_USB_SERIAL", options.usbSerial);
    }
    // Whoever reaches a panel beyond loopback could move the servos: there it requires a key.
    const bool loopback = isLoopback(options.address);
    std::string key;
    const bool keyed = !options.tokenFile.empty() || options.requireToken || !loopback;
    if (!options.tokenFile.empty() ? !readKeyFile(options.tokenFile, key, error)
                                   : keyed && !makeKey(key, error)) {
        std::fprintf(stderr, "kinovex-panel: %s\n", error.c_str());
        return 1;
    }

#ifndef _WIN32
    // Only the server's own thread takes the stop signals; every thread started from here on
    // inherits the mask, so a signal never cuts a library call short.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
#endif

    HttpServer server(panelLimits());
    if (!server.listen(options.address, options.port, error)) {
        std::fprintf(stderr, "kinovex-panel: cannot listen on %s: %s\n",
                     hostPort(options.address, options.port).c_str(), error.c_str());
        return 1;
    }
    if (!loopback) {
        std::fprintf(stderr,
                     "kinovex-panel: warning: listening on %s, which other machines can reach: "
                     "they need the key, which crosses the network unencrypted (plain HTTP)\n",
                     options.address.c_str());
    }

    std::FILE* out = kinovex::cli::quietLibraryOutput();
    DeviceWorker worker(libraryOps(), options.servos, options.transport, options.comport,
                        logWords());
    worker.start();
    RequestGuard guard(options.address, server.port());
    guard.requireKey(key);
    if (!stopPending()) {
        // The one place the key appears: a key of one's own file stays in the file.
        const std::string where = key.empty() || !options.tokenFile.empty() ? "" : "?token=" + key;
        const std::string keyNote =
            options.tokenFile.empty()
                ? ""
                : "; add ?token= and the key in " + kinovex::motion::printable(options.tokenFile);
        std::fprintf(out, "kinovex-panel: serving http://%s/%s (%s%s, %u servos%s)\n",
                     hostPort(options.address, server.port()).c_str(), where.c_str(),
                     transportName(options.transport),
                     options.transport == Transport::Uart
                         ? (" port " + std::to_string(options.comport)).c_str()
                         : "",
                     options.servos, keyNote.c_str());
        std::fflush(out);
    }
    // The worker ends after the library call it is in; one that does not return (a USB device
    // gone silent mid-transfer) keeps the panel no longer than the stop's limit.
    std::atomic<bool> workerEnded{true};
    const MotionApi motion(worker, motionStore, options.servos);
    server.run(panelApp(worker, guard, options.servos, motion), [&worker, &workerEnded] {
        workerEnded = worker.stop(std::chrono::steady_clock::now() + kWorkerStopLimit);
    });
    if (workerEnded) {
        worker.stop();
    }
    std::fprintf(out, "kinovex-panel: stopped\n");
    std::fflush(out);
    if (!workerEnded) {
        std::_Exit(0); // the worker's thread still runs: nothing may be destroyed under it
    }
    return 0;
}

} // namespace

// On Windows the arguments come as typed, in UTF-8, in which the motion file's name is opened
// too (motion/whole_file_win32.cpp).
KINOVEX_PROGRAM_MAIN(runPanel)
