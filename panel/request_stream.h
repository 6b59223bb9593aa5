// A connection's byte stream as the HTTP server reads it, with the limits the server itself lacks:
// the size of a request's head and the time a request may take to arrive.
#ifndef KINOVEX_PANEL_REQUEST_STREAM_H
#define KINOVEX_PANEL_REQUEST_STREAM_H

#include <httplib.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>

namespace kinovex::panel {

class RequestStream : public httplib::Stream {
  public:
    enum class Failure { None, HeadTooLarge, TooSlow };

    struct Limits {
        std::chrono::milliseconds readTimeout;
        std::chrono::milliseconds writeTimeout;
        std::size_t headBytes;             // request line, header lines and the blank line
        std::chrono::milliseconds request; // from a request's first byte to its last
    };

    RequestStream(int sock, Limits limits);
    ~RequestStream() override;

    // Waits up to `idle` for the next request's first byte; false when none came, the client
    // closed, or `stopping` turned true.
    bool waitForRequest(std::chrono::milliseconds idle, const std::function<bool()>& stopping);
    // Starts counting a new request's head and its deadline.
    void beginRequest();
    Failure failure() const { return failure_; }
    // The failure of the request being read on this thread, for the server's error handler.
    static Failure currentFailure();
    // Asks that the connection being served on this thread end after the current answer.
    static void closeAfterAnswer();
    bool closing() const;

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return sock_; }

  private:
    bool fill();
    void fail(Failure failure);

    const int sock_;
    const Limits limits_;
    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool inHead_ = false;
    std::size_t headBytes_ = 0;
    std::size_t lineBytes_ = 0;
    std::size_t lines_ = 0;
    char last_ = 0;
    std::chrono::steady_clock::time_point deadline_{};
    Failure failure_ = Failure::None;
};

} // namespace kinovex::panel

#endif
