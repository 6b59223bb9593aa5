// Load for the control panel's figures: CLIENTS threads, each on its own keep-alive connection,
// send GET /api/servos every 10 ms for SECONDS and time every answer; meanwhile one more client
// looks every 2 ms and counts how often the read-back state changes (its updated_ms).
//
//   bench_panel_client PORT CLIENTS SECONDS
//
// Prints one JSON object:
// {"requests":N,"median_ms":..,"p99_ms":..,"p99_9_ms":..,"statuses":{..},"refresh_hz":..}
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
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

} // namespace

int main(int argc, char** argv) {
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
    std::map<int, long> statuses;
    std::vector<std::thread> threads;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            std::vector<double> mine;
            std::map<int, long> seen;
            while (Clock::now() < end) {
                const auto begin = Clock::now();
                const auto result = client.Get("/api/servos");
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                ++seen[result ? result->status : 0];
                std::this_thread::sleep_until(begin + std::chrono::milliseconds(10));
            }
            std::lock_guard<std::mutex> lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
            for (const auto& [status, count] : seen) {
                statuses[status] += count;
            }
        });
    }
    // The refresh rate: distinct read times seen by a client that looks every 2 ms.
    long changes = -1;
    std::thread refresher([&] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        long long last = -1;
        const auto begin = Clock::now();
        while (Clock::now() - begin < duration) {
            const auto result = client.Get("/api/servos");
            if (result && result->status == 200) {
                const long long updated = nlohmann::json::parse(result->body)["updated_ms"];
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
    for (const auto& [status, count] : statuses) {
        out["statuses"][std::to_string(status)] = count;
    }
    out["refresh_hz"] = static_cast<double>(std::max(changes, 0L)) / seconds;
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
