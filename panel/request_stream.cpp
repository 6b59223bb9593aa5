/*
 * Hands a socket's bytes to the HTTP server through one buffer, counting the request head and
 * watching a deadline on the way. For each request the order is waitForRequest, beginRequest, then
 * reads: the first fills the buffer, and read hands out those bytes and refills it only once it is
 * empty. A failure stays in the stream until the next beginRequest and is copied to a
 * thread-local, where the static currentFailure finds it. A connection must therefore be served on
 * one thread, with no second stream in use there.
 */
#include "request_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

namespace kinovex::panel {

namespace {

thread_local RequestStream::Failure threadFailure = RequestStream::Failure::None;
thread_local bool threadClosing = false;

using Clock = std::chrono::steady_clock;

// Returns poll's result: positive when ready, 0 on timeout, negative on error. A negative timeout
// is raised to 0, because poll would take it as waiting forever.
int pollFor(int sock, short events, std::chrono::milliseconds timeout) {
    pollfd fd{sock, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&fd, 1, static_cast<int>(std::max<long long>(timeout.count(), 0)));
    } while (ready < 0 && errno == EINTR);
    return ready;
}

// Leaves ip and port untouched when the conversion fails. The numeric flags keep it from making a
// name lookup.
void nameOf(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

} // namespace

RequestStream::RequestStream(int sock, Limits limits) : sock_(sock), limits_(limits) {}

RequestStream::~RequestStream() {
    // The thread may go on to serve another connection, which must not inherit these values.
    threadFailure = Failure::None;
    threadClosing = false;
}

void RequestStream::closeAfterAnswer() {
    threadClosing = true;
}

bool RequestStream::closing() const {
    return threadClosing;
}

RequestStream::Failure RequestStream::currentFailure() {
    return threadFailure;
}

bool RequestStream::waitForRequest(std::chrono::milliseconds idle,
                                   const std::function<bool()>& stopping) {
    deadline_ = Clock::time_point{}; // between requests only the idle time counts
    const auto until = Clock::now() + idle;
    // Bytes left over from the previous read, such as a pipelined request, skip the wait entirely.
    while (begin_ == end_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (stopping() || left.count() <= 0) {
            return false;
        }
        // In slices, so that a stopping server does not wait for every idle connection.
        const int ready = pollFor(sock_, POLLIN, std::min(left, std::chrono::milliseconds(100)));
        if (ready < 0) {
            return false;
        }
        if (ready > 0) {
            // A closed connection also polls as ready; recv then returns 0 and fill reports false.
            return fill();
        }
    }
    return true;
}

// Call it before the request's first read. Bytes that waitForRequest has already buffered still
// count toward the head, because counting happens in read, not in fill.
void RequestStream::beginRequest() {
    inHead_ = true;
    headBytes_ = 0;
    lineBytes_ = 0;
    lines_ = 0;
    last_ = 0;
    deadline_ = Clock::now() + limits_.request;
    failure_ = Failure::None;
    threadFailure = Failure::None;
    threadClosing = false;
}

void RequestStream::fail(Failure failure) {
    failure_ = failure;
    threadFailure = failure;
}

// Reads what the socket has, waiting no longer than the read timeout nor the request's deadline.
bool RequestStream::fill() {
    // A deadline_ of zero means none is set.
    const bool timed = deadline_ != Clock::time_point{};
    auto wait = limits_.readTimeout;
    if (timed) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) {
            fail(Failure::TooSlow);
            return false;
        }
        // With a read timeout of 5 s and 2 s left until the deadline, this waits 2 s.
        wait = std::min(wait, left);
    }
    const int ready = pollFor(sock_, POLLIN, wait);
    if (ready <= 0) {
        // A wait cut short by the deadline ends the request, even if poll woke a little early.
        if (ready == 0 && timed && wait < limits_.readTimeout) {
            fail(Failure::TooSlow);
        }
        return false;
    }
    ssize_t got = 0;
    do {
        got = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return false;
    }
    // The new bytes replace the whole buffer, so fill may run only when begin_ equals end_; both
    // callers check that first.
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    return true;
}

ssize_t RequestStream::read(char* ptr, size_t size) {
    if (failure_ != Failure::None) {
        return -1;
    }
    if (begin_ == end_ && !fill()) {
        // -1 reports a broken limit, 0 a plain end: the peer closed, the read timed out or the
        // socket failed.
        return failure_ != Failure::None ? -1 : 0;
    }
    std::size_t count = std::min(size, end_ - begin_);
    // Counts the head as the server's line reader splits it: lines end at '\n', and the head
    // ends at the first empty line after the request line.
    for (std::size_t i = 0; inHead_ && i < count; ++i) {
        // The byte that breaks the limit is never handed out. With a limit of 100 and 98 bytes
        // counted, a read of 10 returns 2 and the next read returns -1. When the very first byte
        // breaks it, -1 is returned at once, as 0 would look like a closed connection.
        if (++headBytes_ > limits_.headBytes) {
            fail(Failure::HeadTooLarge);
            if (i == 0) {
                return -1;
            }
            count = i;
            break;
        }
        const char c = buffer_[begin_ + i];
        if (c != '\n') {
            ++lineBytes_;
            last_ = c;
            continue;
        }
        // An empty line is a single '\r' before '\n'. Once inHead_ is false the loop stops, so
        // body bytes are not counted. The counters are fields because a line may be spread over
        // several reads.
        if (lines_ > 0 && lineBytes_ == 1 && last_ == '\r') {
            inHead_ = false;
        }
        ++lines_;
        lineBytes_ = 0;
    }
    std::memcpy(ptr, buffer_.data() + begin_, count);
    begin_ += count;
    return static_cast<ssize_t>(count);
}

bool RequestStream::is_readable() const {
    // Buffered bytes count as readable even if the socket itself has nothing more to give.
    return begin_ != end_ || pollFor(sock_, POLLIN, limits_.readTimeout) > 0;
}

bool RequestStream::is_writable() const {
    return pollFor(sock_, POLLOUT, limits_.writeTimeout) > 0;
}

ssize_t RequestStream::write(const char* ptr, size_t size) {
    if (!is_writable()) {
        return -1;
    }
    ssize_t sent = 0;
    do {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE,
        // which by default ends the process. Fewer than size bytes may be sent; the result says
        // how many.
        sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        nameOf(addr, len, ip, port);
    }
}

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        nameOf(addr, len, ip, port);
    }
}

} // namespace kinovex::panel
