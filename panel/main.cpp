// kinovex-panel: a local web page and JSON API over the library's public operations.
#include "api.h"
#include "connection_pool.h"
#include "device_worker.h"
#include "library_output.h"
#include "options.h"
#include "request_guard.h"
#include "request_stream.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kinovex::panel;

// A request has this long from its first byte to its last, however it trickles in.
constexpr std::chrono::seconds kRequestDeadline{5};
// A connection beyond the limit gets this long to send the request its refusal answers.
constexpr std::chrono::milliseconds kRefusalWait{50};

std::string urlOf(const std::string& address, int port) {
    const bool v6 = address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/";
}

// The server listens with a backlog of 5, so that a burst of new connections (a browser opens
// several at once) sees some of its handshakes dropped and retried a second later. Linux takes a
// second listen() on the bound socket as a new backlog.
class BacklogServer : public httplib::Server {
  public:
    BacklogServer() {
        // The server answers a refusal with Connection: close but would go on reading.
        set_logger([](const httplib::Request&, const httplib::Response& res) {
            if (res.get_header_value("Connection") == "close") {
                RequestStream::closeAfterAnswer();
            }
        });
    }
    void widenBacklog(int backlog) { ::listen(svr_sock_, backlog); }

  private:
    // The server's own loop over a connection's requests, reading through RequestStream so that
    // a head over the size limit or a request that trickles in ends the connection.
    bool process_and_close_socket(socket_t sock) override {
        using std::chrono::milliseconds;
        using std::chrono::seconds;
        const bool refusing = ConnectionPool::overLimit();
        const auto readTimeout = std::chrono::duration_cast<milliseconds>(
            seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_));
        const auto writeTimeout = std::chrono::duration_cast<milliseconds>(
            seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_));
        // The blank line that ends the head is not part of the headers the API counts.
        RequestStream stream(sock, {refusing ? kRefusalWait : readTimeout, writeTimeout,
                                    kMaxHeaderBytes + 2, kRequestDeadline});
        const auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };
        bool ok = false;
        for (std::size_t left = refusing ? 1 : keep_alive_max_count_;
             left > 0 && stream.waitForRequest(
                             refusing ? kRefusalWait : seconds(keep_alive_timeout_sec_), stopping);
             --left) {
            stream.beginRequest();
            bool closed = false;
            ok = process_request(stream, left == 1, closed, nullptr);
            if (!ok || closed || stream.closing() ||
                stream.failure() != RequestStream::Failure::None) {
                break;
            }
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }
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

    std::FILE* out = quietLibraryOutput();
    DeviceWorker worker(libraryOps(), options.servos, options.transport, options.comport);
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

    std::fprintf(out, "kinovex-panel: serving %s (%s%s, %u servos)\n",
                 urlOf(options.address, port).c_str(), transportName(options.transport),
                 options.transport == Transport::Uart
                     ? (" port " + std::to_string(options.comport)).c_str()
                     : "",
                 options.servos);
    std::fflush(out);
    const bool listened = server.listen_after_bind();
    listenDone.store(true);
    if (!signalled.load()) {
        pthread_kill(signalThread.native_handle(), SIGTERM);
    }
    signalThread.join();
    worker.stop();
    std::fprintf(out, "kinovex-panel: stopped\n");
    std::fflush(out);
    return signalled.load() || listened ? 0 : 1;
}
