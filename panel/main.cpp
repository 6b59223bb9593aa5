// kinovex-panel: a local web page and JSON API over the library's public operations.
#include "api.h"
#include "device_worker.h"
#include "options.h"
#include "request_guard.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

namespace {

using namespace kinovex::panel;

// About 20 read cycles a second: the page refreshes a few times a second.
constexpr std::chrono::milliseconds kReadPeriod{50};

std::string urlOf(const std::string& address, int port) {
    const bool v6 = address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/";
}

// The server listens with a backlog of 5, so that a burst of new connections (a browser opens
// several at once) sees some of its handshakes dropped and retried a second later. Linux takes a
// second listen() on the bound socket as a new backlog.
class BacklogServer : public httplib::Server {
  public:
    void widenBacklog(int backlog) { ::listen(svr_sock_, backlog); }
};

} // namespace

int main(int argc, char** argv) {
    PanelOptions options;
    std::string error;
    switch (parseOptions(argc, argv, options, error)) {
    case ParseResult::Help:
        std::fputs(usage().c_str(), stdout);
        return 0;
    case ParseResult::Error:
        std::fprintf(stderr, "kinovex-panel: %s\n\n%s", error.c_str(), usage().c_str());
        return 2;
    case ParseResult::Run:
        break;
    }
    if (options.usbSerialGiven) {
        setenv("KINOVEX_USB_SERIAL", options.usbSerial.c_str(), 1);
    }

    // Every thread started from here on inherits the mask; only the signal thread takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    BacklogServer server;
    // Set on the listening socket, so before binding; the connections inherit it. An answer's
    // headers and body leave in two writes, and without it the body waits for the client's
    // delayed acknowledgement, 40 ms on Linux.
    server.set_tcp_nodelay(true);
    const int port = options.port == 0
                         ? server.bind_to_any_port(options.address)
                         : (server.bind_to_port(options.address, static_cast<int>(options.port))
                                ? static_cast<int>(options.port)
                                : -1);
    if (port < 0) {
        std::fprintf(stderr, "kinovex-panel: cannot listen on %s\n",
                     urlOf(options.address, static_cast<int>(options.port)).c_str());
        return 1;
    }
    server.widenBacklog(static_cast<int>(2 * kMaxConnections));
    if (!isLoopback(options.address)) {
        std::fprintf(stderr,
                     "kinovex-panel: warning: listening on %s, which other machines can reach; "
                     "whoever reaches it can move the servos\n",
                     options.address.c_str());
    }

    DeviceWorker worker(libraryOps(), options.servos, options.transport, options.comport,
                        kReadPeriod);
    worker.start();
    const RequestGuard guard(options.address, static_cast<unsigned>(port));
    installApi(server, worker, guard, options.servos);

    std::atomic<bool> listenDone{false};
    std::atomic<bool> signalled{false};
    std::thread signalThread([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        if (listenDone.load()) {
            return; // woken by main after the server ended on its own
        }
        signalled.store(true);
        worker.stop(); // answers requests still waiting for the device
        // stop() has no effect before the server listens.
        while (!server.is_running() && !listenDone.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        server.stop();
    });

    std::printf("kinovex-panel: serving %s (%s%s, %u servos)\n",
                urlOf(options.address, port).c_str(), transportName(options.transport),
                options.transport == Transport::Uart
                    ? (" port " + std::to_string(options.comport)).c_str()
                    : "",
                options.servos);
    std::fflush(stdout);
    const bool listened = server.listen_after_bind();
    listenDone.store(true);
    if (!signalled.load()) {
        pthread_kill(signalThread.native_handle(), SIGTERM);
    }
    signalThread.join();
    worker.stop();
    std::printf("kinovex-panel: stopped\n");
    return signalled.load() || listened ? 0 : 1;
}
