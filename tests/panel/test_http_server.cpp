// The HTTP server with a scripted application on loopback: what the request's deadline means once
// its handler has been handed the request.
#include "http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kinovex::panel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds handlers until released.
class Gate {
  public:
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// One connection and one handler thread at a time, and half a second for each request: "/block"
// waits at the gate, "/count" counts its runs.
class HttpServerDeadline : public ::testing::Test {
  protected:
    static constexpr auto kRequest = 500ms;

    void SetUp() override {
        server_ = std::make_unique<HttpServer>(HttpLimits{4096, 4096, 1, kRequest, 2s, 200ms});
        std::string error;
        ASSERT_TRUE(server_->listen("127.0.0.1", 0, error)) << error;
        HttpApp app;
        app.admit = [this](const HttpRequest&) {
            HttpAdmission admission;
            admission.handle = [this](const HttpRequest& request) {
                if (request.target == "/block") {
                    gate_.wait();
                } else {
                    ++counted_;
                }
                HttpResponse response;
                response.body = "done";
                return response;
            };
            return admission;
        };
        app.refuse = [](int status, const std::string& message) {
            HttpResponse response;
            response.status = status;
            response.body = message;
            return response;
        };
        thread_ = std::thread([this, app] { server_->run(app, [this] { gate_.release(); }); });
    }

    void TearDown() override {
        gate_.release();
        server_->stop();
        thread_.join();
    }

    // Sends a GET that asks for the connection to be closed after it, and returns all that comes
    // back until it is (or 5 s pass).
    std::string get(const std::string& path) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(server_->port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string reply;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            const std::string request =
                "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            char chunk[4096];
            ssize_t n = 0;
            while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
                reply.append(chunk, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        return reply;
    }

    std::unique_ptr<HttpServer> server_;
    Gate gate_;
    std::atomic<int> counted_{0};
    std::thread thread_;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(HttpServerDeadline, HoldsOnceTheHandlerRuns) {
    // A handler that overruns: the deadline answers for it and ends the connection.
    auto start = Clock::now();
    std::string reply = get("/block");
    EXPECT_EQ(reply.rfind("HTTP/1.1 504 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
    // The limit is the request's half second; the rest is room for a loaded machine.
    EXPECT_GT(secondsSince(start), 0.4);
    EXPECT_LT(secondsSince(start), 3.0);

    // Its slot is free again: the next connection is let in (not "too many open connections"),
    // and since the only handler thread is still held, its request does not start in time and
    // is never carried out.
    start = Clock::now();
    reply = get("/count");
    EXPECT_EQ(reply.rfind("HTTP/1.1 503 ", 0), 0u) << reply;
    EXPECT_NE(reply.find("did not start"), std::string::npos) << reply;
    EXPECT_GT(secondsSince(start), 0.4);

    gate_.release();
    reply = get("/count");
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
    EXPECT_EQ(counted_, 1); // the request that came too late never ran
}

} // namespace
} // namespace kinovex::panel
