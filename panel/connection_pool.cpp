/*
 * Sorts each incoming connection into a main or a refusing queue and runs it on that queue's own
 * threads. enqueue() picks the queue by the count of open connections, and serve() takes jobs in
 * order of arrival. Both queues share one mutex, condition variable and shutdown flag.
 */
#include "connection_pool.h"

namespace kinovex::panel {

namespace {
// Set once by each pool thread for itself, so overLimit() needs no lock and is false on other
// threads.
thread_local bool refusingThread = false;
}

ConnectionPool::ConnectionPool(std::size_t limit, std::size_t refusers) : limit_(limit) {
    for (std::size_t i = 0; i < limit; ++i) {
        main_.threads.emplace_back([this] { serve(main_, false); });
    }
    for (std::size_t i = 0; i < refusers; ++i) {
        refuse_.threads.emplace_back([this] { serve(refuse_, true); });
    }
}

ConnectionPool::~ConnectionPool() {
    shutdown();
}

bool ConnectionPool::overLimit() {
    return refusingThread;
}

void ConnectionPool::enqueue(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With a limit of 2, a third connection is refused until one of the two jobs returns.
        if (open_ < limit_) {
            ++open_;
            main_.jobs.push_back(std::move(fn));
        } else {
            refuse_.jobs.push_back(std::move(fn));
        }
    }
    // Both queues wait on wake_: notify_one could wake only a thread of the other queue, leaving
    // the job unserved.
    wake_.notify_all();
}

void ConnectionPool::serve(Queue& queue, bool refusing) {
    refusingThread = refusing;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return shuttingDown_ || !queue.jobs.empty(); });
            // Empty here means shutdown.
            if (queue.jobs.empty()) {
                return;
            }
            job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
        }
        job(); // serves the connection until it closes
        if (!refusing) {
            std::lock_guard<std::mutex> lock(mutex_);
            --open_;
        }
    }
}

// Connections still queued are served before the threads end: each job closes its socket.
void ConnectionPool::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second call, as from the destructor, must not join the threads again.
        if (shuttingDown_) {
            return;
        }
        shuttingDown_ = true;
    }
    wake_.notify_all();
    // Joined without the mutex, which the threads need to finish.
    for (Queue* queue : {&main_, &refuse_}) {
        for (std::thread& thread : queue->threads) {
            thread.join();
        }
    }
}

} // namespace kinovex::panel
