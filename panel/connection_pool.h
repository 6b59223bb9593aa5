// The HTTP server's threads: one per open connection up to a limit, so that a connection never
// waits for a thread while others sit idle in keep-alive, and a refusal beyond the limit.
#ifndef KINOVEX_PANEL_CONNECTION_POOL_H
#define KINOVEX_PANEL_CONNECTION_POOL_H

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kinovex::panel {

class ConnectionPool : public httplib::TaskQueue {
  public:
    // `limit` threads serve connections; connections beyond them go to `refusers` threads on
    // which overLimit() is true, so that the request handler answers them at once and closes.
    ConnectionPool(std::size_t limit, std::size_t refusers);
    ~ConnectionPool() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

    static bool overLimit();

  private:
    struct Queue {
        std::deque<std::function<void()>> jobs;
        std::vector<std::thread> threads;
    };
    void serve(Queue& queue, bool refusing);

    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool shuttingDown_ = false;
    std::size_t open_ = 0; // connections queued or being served by the main threads
    Queue main_;
    Queue refuse_;
};

} // namespace kinovex::panel

#endif
