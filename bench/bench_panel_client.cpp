// Load for the control panel's figures: CLIENTS threads, each on its own keep-alive connection,
// send GET /api/servos every 10 ms for SECONDS and time every answer; meanwhile one more client
// looks every 2 ms and counts how often the read-back state changes (its updated_ms).
//
//   bench_panel_client PORT CLIENTS SECONDS
//
// Prints one JSON object: {"requests":N,"median_ms":..,"p99_ms":..,"p99_9_ms":..,"first_ms":..,
// "statuses":{..},"refresh_hz":..}; first_ms is the p99 of each client's first answer, its
// connection included, with all clients starting together after one answer to warm up.
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double>& values, double p) {
    if (values.empty()) {
        return 0;
    }
    const std::size_t index = std::min(
        values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
    return values[index];
}

// One kept-alive connection that reconnects when the panel closes it (it does after every
// refusal).
class Client {
  public:
    explicit Client(int port) : port_(port) {}
    ~Client() { drop(); }

    // The status of GET `path` (0 when the exchange failed), and the body in `body`.
    int get(const char* path, std::string& body) {
        if (fd_ < 0 && !connectNow()) {
            return 0;
        }
        const std::string request = std::string("GET ") + path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                    "\r\n\r\n";
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            drop();
            return 0;
        }
        std::string data;
        std::size_t end = std::string::npos;
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore(data)) {
                return 0;
            }
        }
        const std::string head = data.substr(0, end);
        std::size_t length = 0;
        const std::size_t at = head.find("Content-Length: ");
        if (at != std::string::npos) {
            length = std::stoul(head.substr(at + 16));
        }
        while (data.size() < end + 4 + length) {
            if (!readMore(data)) {
                return 0;
            }
        }
        body = data.substr(end + 4, length);
        if (head.find("Connection: close") != std::string::npos) {
            drop();
        }
        return std::atoi(head.c_str() + 9);
    }

  private:
    bool connectNow() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            drop();
            return false;
        }
        return true;
    }
    bool readMore(std::string& data) {
        char chunk[8192];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            drop();
            return false;
        }
        data.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    void drop() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    const int port_;
    int fd_ = -1;
};

int run(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_panel_client PORT CLIENTS SECONDS\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int clients = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    const auto duration = std::chrono::duration<double>(seconds);

    std::mutex mutex;
    std::vector<double> latencies;
    std::vector<double> firsts;
    std::map<int, long> statuses;
    std::vector<std::thread> threads;
    // One answer before the clients start, so that their first answers time the connections,
    // not the panel's first read of the controller.
    {
        Client warmUp(port);
        std::string body;
        warmUp.get("/api/servos", body);
    }
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            Client client(port);
            std::vector<double> mine;
            std::map<int, long> seen;
            std::string body;
            while (Clock::now() < end) {
                const auto begin = Clock::now();
                const int status = client.get("/api/servos", body);
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                ++seen[status];
                std::this_thread::sleep_until(begin + std::chrono::milliseconds(10));
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (!mine.empty()) {
                firsts.push_back(mine.front());
            }
            latencies.insert(latencies.end(), mine.begin(), mine.end());
            for (const auto& [status, count] : seen) {
                statuses[status] += count;
            }
        });
    }
    // The refresh rate: distinct read times seen by a client that looks every 2 ms.
    long changes = -1;
    std::thread refresher([&] {
        Client client(port);
        long long last = -1;
        std::string body;
        const auto begin = Clock::now();
        while (Clock::now() - begin < duration) {
            if (client.get("/api/servos", body) == 200) {
                const long long updated = nlohmann::json::parse(body)["updated_ms"];
                if (updated != last) {
                    ++changes;
                    last = updated;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    refresher.join();

    nlohmann::json out;
    out["requests"] = latencies.size();
    out["median_ms"] = percentile(latencies, 0.5);
    out["p99_ms"] = percentile(latencies, 0.99);
    out["p99_9_ms"] = percentile(latencies, 0.999);
    out["first_ms"] = percentile(firsts, 0.99);
    for (const auto& [status, count] : statuses) {
        out["statuses"][std::to_string(status)] = count;
    }
    out["refresh_hz"] = static_cast<double>(std::max(changes, 0L)) / seconds;
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_panel_client: %s\n", e.what());
        return 1;
    }
}
