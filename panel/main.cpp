// kinovex-panel: a local web page and JSON API over the library's public operations.
#include "address_text.h"
#include "api.h"
#include "device_worker.h"
#include "http_server.h"
#include "library_output.h"
#include "motion_api.h"
#include "motion_store.h"
#include "options.h"
#include "request_guard.h"

#include <kinovex_version.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <cstring>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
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

void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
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
    switch (parseOptions(argc, argv, options, error)) {
    case ParseResult::Help:
        std::fputs(usage().c_str(), stdout);
        return 0;
    case ParseResult::Version:
        std::printf("kinovex-panel %d.%d.%d\n", KINOVEX_VERSION_MAJOR, KINOVEX_VERSION_MINOR,
                    KINOVEX_VERSION_PATCH);
        return 0;
    case ParseResult::Error:
        std::fprintf(stderr, "kinovex-panel: %s\n\n%s", error.c_str(), usage().c_str());
        return 2;
    case ParseResult::Run:
        break;
    }
    MotionStore motionStore(options.servos);
    if (!options.motionFile.empty() && !motionStore.open(options.motionFile, error)) {
        std::fprintf(stderr, "kinovex-panel: %s\n", error.c_str());
        return 1;
    }
    if (options.usbSerialGiven) {
        setEnvironment("KINOVEX_USB_SERIAL", options.usbSerial);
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
    if (!isLoopback(options.address)) {
        std::fprintf(stderr,
                     "kinovex-panel: warning: listening on %s, which other machines can reach; "
                     "whoever reaches it can move the servos\n",
                     options.address.c_str());
    }

    std::FILE* out = quietLibraryOutput();
    DeviceWorker worker(libraryOps(), options.servos, options.transport, options.comport);
    worker.start();
    const RequestGuard guard(options.address, server.port());
    if (!stopPending()) {
        std::fprintf(out, "kinovex-panel: serving http://%s/ (%s%s, %u servos)\n",
                     hostPort(options.address, server.port()).c_str(),
                     transportName(options.transport),
                     options.transport == Transport::Uart
                         ? (" port " + std::to_string(options.comport)).c_str()
                         : "",
                     options.servos);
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

#ifdef _WIN32
namespace {

std::string converted(const wchar_t* wide, UINT codePage, DWORD flags, BOOL* lossy) {
    const int size = WideCharToMultiByte(codePage, flags, wide, -1, nullptr, 0, nullptr, lossy);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    if (size > 0) {
        WideCharToMultiByte(codePage, flags, wide, -1, text.data(), size, nullptr, lossy);
    }
    text.resize(std::strlen(text.c_str()));
    return text;
}

// An argument as typed. A narrow main() gets its arguments through the ANSI code page, whose
// "best fit" turns characters it lacks into look-alikes: a full-width digit (U+FF10) arrives as
// "0" and would be taken where the Linux build refuses it. An argument the code page holds
// exactly stays in it, since the file functions (--motion-file) take that code page; any other
// goes as UTF-8, which no number or name check accepts as anything but what it is.
std::string argumentAsTyped(const wchar_t* wide) {
    if (GetACP() != CP_UTF8) {
        BOOL lossy = FALSE;
        std::string text = converted(wide, CP_ACP, WC_NO_BEST_FIT_CHARS, &lossy);
        if (!lossy) {
            return text;
        }
    }
    return converted(wide, CP_UTF8, 0, nullptr);
}

} // namespace

// Linked with -municode.
extern "C" int wmain(int argc, wchar_t** wideArgv) {
    std::vector<std::string> texts;
    for (int i = 0; i < argc; ++i) {
        texts.push_back(argumentAsTyped(wideArgv[i]));
    }
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    return runPanel(argc, argv.data());
}
#else
int main(int argc, char** argv) {
    return runPanel(argc, argv);
}
#endif
