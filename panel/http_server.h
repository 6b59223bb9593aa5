// The panel's HTTP/1.1 server: the only file that sees Boost.Beast and Asio, so that the routes and
// handlers compile without them. It reads each request's head, lets the application refuse it
// before any body is read, and ends the connection after every refusal: no byte after a refused
// head is ever taken for a request.
#ifndef KINOVEX_PANEL_HTTP_SERVER_H
#define KINOVEX_PANEL_HTTP_SERVER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kinovex::panel {

using Deadline = std::chrono::steady_clock::time_point;

struct HttpRequest {
    std::string method; // as sent: "GET", "PUT", ...
    std::string target; // as sent, query included
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // empty while the head is checked
    Deadline deadline; // the whole request, answer included, must be done by then

    // Header lookups ignore the case of the name.
    std::size_t count(const std::string& name) const;
    std::string value(const std::string& name) const; // the first, or ""
};

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpLimits {
    std::size_t headBytes;             // request line, header lines and the blank line
    std::size_t bodyBytes;             // after any chunked coding is removed; the largest of all
    std::size_t connections;           // served at once; one more gets 503 at once
    std::chrono::milliseconds request; // from a request's first byte to its answer
    std::chrono::milliseconds idle;    // a kept-alive connection waits this long for its next
    std::chrono::milliseconds linger;  // after a refusal: what the client still sends is dropped
};

// What the application makes of a request's head, decided once and kept for the request.
struct HttpAdmission {
    // A response here refuses the request unread.
    std::optional<HttpResponse> refusal;
    // Else the largest body the request may have (HttpLimits::bodyBytes, the default, bounds it
    // too), and what
    // answers the whole request: it runs on a thread of its own and may wait until
    // request.deadline. Past it the server answers for it (503 when it has not started, which it
    // then never does; 504 while it runs) and drops what it returns.
    std::size_t bodyBytes = std::numeric_limits<std::size_t>::max();
    std::function<HttpResponse(const HttpRequest& request)> handle;
};

struct HttpApp {
    std::function<HttpAdmission(const HttpRequest& head)> admit;
    // The answers the server gives by itself (400, 408, 413, 431, 501, 503, 504, 505).
    std::function<HttpResponse(int status, const std::string& message)> refuse;
};

class HttpServer {
  public:
    // Takes the stop signals from here on: one that comes before run() stops it at once.
    explicit HttpServer(HttpLimits limits);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds `address` (an IP literal) and `port` (0: any free one) and listens, without sharing
    // the port with anyone. On failure, `error` says why, e.g. "Address already in use".
    bool listen(const std::string& address, unsigned port, std::string& error);
    unsigned port() const;

    // Serves `app` until SIGINT or SIGTERM (on Windows Ctrl-C and Ctrl-Break too) or stop().
    // Then the server stops taking connections, closes those it has and calls `onStop`, which
    // must release every handler that waits; run() returns once all handlers have returned.
    void run(HttpApp app, const std::function<void()>& onStop);
    // From any thread.
    void stop();

    struct Impl; // defined beside Beast, with the connections that use it

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace kinovex::panel

#endif
