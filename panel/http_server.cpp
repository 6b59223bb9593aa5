#include "http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <limits>
#include <unordered_set>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace kinovex::panel {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// What a client may still send after a refusal is read and dropped, up to this much.
constexpr std::size_t kLingerBytes = 64 * 1024;

} // namespace

std::size_t HttpRequest::count(const std::string& name) const {
    return static_cast<std::size_t>(std::count_if(
        headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); }));
}

std::string HttpRequest::value(const std::string& name) const {
    for (const auto& header : headers) {
        if (sameName(header.first, name)) {
            return header.second;
        }
    }
    return "";
}

class Session;

struct HttpServer::Impl {
    explicit Impl(HttpLimits l) : limits(l) {
        signals.add(SIGINT);
        signals.add(SIGTERM);
#ifdef SIGBREAK
        signals.add(SIGBREAK);
#endif
    }

    void accept();
    void shutDown();

    HttpApp app;
    const HttpLimits limits;
    // Sessions register here so that a stop can close them; touched on the I/O thread only.
    std::unordered_set<Session*> sessions;
    std::size_t serving = 0;   // sessions counted against the limit
    std::size_t lingering = 0; // refused sessions dropping what still comes
    bool stopped = false;
    std::function<void()> onStop;

    net::io_context io{1};
    tcp::acceptor acceptor{io};
    net::steady_timer retry{io};
    net::signal_set signals{io};
    std::unique_ptr<net::thread_pool> handlers;
};

// Room in a connection's buffer beyond the longest head: the parser takes a body as it comes,
// so only a head, a chunk's size line or the trailer waits there whole, and none may be longer
// than a head (a 50 MB chunk extension was buffered whole).
constexpr std::size_t kReadSlack = 4096;

// One connection: requests one after another; the first refusal ends it.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(HttpServer::Impl& server, tcp::socket socket)
        : server_(server), socket_(std::move(socket)), timer_(server.io),
          buffer_(server.limits.headBytes + kReadSlack) {
        server_.sessions.insert(this);
    }
    ~Session() { server_.sessions.erase(this); }

    void start(bool admitted) {
        if (!admitted) {
            // Beyond the limit: the answer goes out at once, whatever the client sends.
            refuse(503, "too many open connections: at most " +
                            std::to_string(server_.limits.connections));
            return;
        }
        counted_ = true;
        ++server_.serving;
        socket_.set_option(tcp::no_delay(true), ignored_);
        awaitRequest();
    }

    void close() {
        uncount();
        if (lingering_) {
            lingering_ = false;
            --server_.lingering;
        }
        ++phase_;
        timer_.cancel();
        socket_.close(ignored_);
    }

  private:
    using Parser = http::request_parser<http::string_body>;

    // Arms the one timer of the session for the current phase; a later phase disarms it.
    template <class Action> void armTimer(Deadline at, Action action) {
        const unsigned phase = ++phase_;
        timer_.expires_at(at);
        timer_.async_wait([self = shared_from_this(), phase, action](const error_code& ec) {
            if (!ec && self->phase_ == phase) {
                action(*self);
            }
        });
    }

    // Between requests only the idle time counts; the request's time starts with its first byte.
    void awaitRequest() {
        if (buffer_.size() > 0) {
            readHead();
            return;
        }
        armTimer(Deadline::clock::now() + server_.limits.idle, [](Session& s) { s.close(); });
        socket_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                    if (ec) {
                                        self->close();
                                        return;
                                    }
                                    self->buffer_.commit(n);
                                    self->readHead();
                                });
    }

    void readHead() {
        request_ = HttpRequest{};
        request_.deadline = Deadline::clock::now() + server_.limits.request;
        timedOut_ = false;
        armTimer(request_.deadline, [](Session& s) {
            s.timedOut_ = true;
            s.socket_.cancel(s.ignored_);
        });
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits.headBytes));
        bodyLimit_ = server_.limits.bodyBytes;
        // With a limit for each route the head is read whole first: the limit is set, and the
        // length compared with it, once check() has seen where the request goes. (Beast takes
        // an empty limit as smaller than any length, so "none yet" is the largest number.)
        parser_->body_limit(server_.app.bodyLimit ? std::numeric_limits<std::uint64_t>::max()
                                                  : std::uint64_t{bodyLimit_});
        http::async_read_header(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](const error_code& ec, std::size_t) { self->onHead(ec); });
    }

    // A read failure as the answer it gets; false when the client is simply gone.
    bool refuseRead(const error_code& ec) {
        if (timedOut_) {
            refuse(408, "the request did not arrive within " +
                            std::to_string(server_.limits.request.count() / 1000) + " s");
        } else if (ec == http::error::header_limit ||
                   (ec == http::error::buffer_overflow && !parser_->is_header_done())) {
            refuse(431, "the request headers exceed " +
                            std::to_string(server_.limits.headBytes / 1024) + " KiB");
        } else if (ec == http::error::body_limit || ec == http::error::buffer_overflow) {
            // buffer_overflow: a chunk's size line or a trailer longer than any head may be.
            refuse(413, "the body exceeds " + std::to_string(bodyLimit_ / 1024) + " KiB");
        } else if (ec == http::error::bad_version) {
            refuse(505, "only HTTP/1.0 and HTTP/1.1 are served");
        } else if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
                   ec == net::error::eof || ec == net::error::connection_reset ||
                   ec == net::error::operation_aborted) {
            close();
            return false;
        } else {
            refuse(400, "the request is not valid HTTP/1.1: " + ec.message());
        }
        return true;
    }

    void onHead(const error_code& ec) {
        if (ec) {
            refuseRead(ec);
            return;
        }
        const auto& head = parser_->get();
        if (head.version() != 10 && head.version() != 11) {
            refuse(505, "only HTTP/1.0 and HTTP/1.1 are served");
            return;
        }
        request_.method = std::string(head.method_string());
        request_.target = std::string(head.target());
        for (const auto& field : head) {
            request_.headers.emplace_back(std::string(field.name_string()),
                                          std::string(field.value()));
        }
        if (auto refusal = server_.app.check(request_)) {
            send(std::move(*refusal));
            return;
        }
        if (server_.app.bodyLimit) {
            bodyLimit_ = std::min(server_.app.bodyLimit(request_), server_.limits.bodyBytes);
            parser_->body_limit(bodyLimit_);
        }
        if (parser_->content_length() && *parser_->content_length() > bodyLimit_) {
            refuseRead(http::error::body_limit);
            return;
        }
        if (parser_->is_done()) {
            dispatch();
            return;
        }
        http::async_read(socket_, buffer_, *parser_,
                         [self = shared_from_this()](const error_code& ec, std::size_t) {
                             if (ec) {
                                 self->refuseRead(ec);
                             } else {
                                 self->dispatch();
                             }
                         });
    }

    // The handler may wait for the controller, so it runs on a thread of the pool; it is bound
    // by the request's deadline itself.
    void dispatch() {
        request_.body = parser_->release().body();
        ++phase_;
        timer_.cancel();
        net::post(*server_.handlers, [self = shared_from_this()] {
            HttpResponse response;
            try {
                response = self->server_.app.handle(self->request_);
            } catch (const std::exception&) {
                response = self->server_.app.refuse(500, "internal error");
            }
            net::post(self->socket_.get_executor(),
                      [self, response = std::move(response)]() mutable {
                          self->send(std::move(response));
                      });
        });
    }

    void refuse(int status, const std::string& message) {
        send(server_.app.refuse(status, message));
    }

    void send(HttpResponse answer) {
        // Every refusal ends the connection, so nothing after a refused head is read as a
        // request.
        const bool keep = answer.status < 400 && parser_ && parser_->is_done() &&
                          parser_->get().keep_alive() && !server_.stopped;
        auto response = std::make_shared<http::response<http::string_body>>();
        response->version(11);
        response->result(static_cast<unsigned>(answer.status));
        for (const auto& header : answer.headers) {
            response->insert(header.first, header.second);
        }
        if (!answer.contentType.empty()) {
            response->set(http::field::content_type, answer.contentType);
        }
        const std::size_t length = answer.body.size();
        const bool head = parser_ && parser_->get().method() == http::verb::head;
        if (!head) {
            response->body() = std::move(answer.body);
        }
        response->content_length(length);
        response->keep_alive(keep);
        armTimer(Deadline::clock::now() + server_.limits.request, [](Session& s) { s.close(); });
        http::async_write(
            socket_, *response,
            [self = shared_from_this(), response, keep](const error_code& ec, std::size_t) {
                if (ec) {
                    self->close();
                } else if (keep) {
                    self->awaitRequest();
                } else {
                    self->linger();
                }
            });
    }

    // Half-closes and drops what the client still sends, so that its unread bytes do not make
    // the system reset the connection before the client has read the answer.
    void linger() {
        uncount();
        socket_.shutdown(tcp::socket::shutdown_send, ignored_);
        if (server_.stopped || server_.lingering >= server_.limits.connections) {
            close();
            return;
        }
        lingering_ = true;
        ++server_.lingering;
        lingered_ = 0;
        armTimer(Deadline::clock::now() + server_.limits.linger, [](Session& s) { s.close(); });
        drain();
    }

    void drain() {
        socket_.async_read_some(net::buffer(scratch_),
                                [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                    self->lingered_ += n;
                                    if (ec || self->lingered_ > kLingerBytes) {
                                        self->close();
                                    } else {
                                        self->drain();
                                    }
                                });
    }

    void uncount() {
        if (counted_) {
            counted_ = false;
            --server_.serving;
        }
    }

    HttpServer::Impl& server_;
    tcp::socket socket_;
    net::steady_timer timer_;
    unsigned phase_ = 0;
    beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    HttpRequest request_;
    bool timedOut_ = false;
    std::size_t bodyLimit_ = 0; // of the request being read
    bool counted_ = false;
    bool lingering_ = false;
    std::size_t lingered_ = 0;
    std::array<char, 4096> scratch_{};
    error_code ignored_;
};

void HttpServer::Impl::accept() {
    acceptor.async_accept(io, [this](const error_code& ec, tcp::socket socket) {
        if (stopped || ec == net::error::operation_aborted) {
            return;
        }
        if (ec) {
            // Out of descriptors, say: try again shortly rather than spin.
            retry.expires_after(std::chrono::milliseconds(50));
            retry.async_wait([this](const error_code& e) {
                if (!e) {
                    accept();
                }
            });
            return;
        }
        const bool admitted = serving < limits.connections;
        std::make_shared<Session>(*this, std::move(socket))->start(admitted);
        accept();
    });
}

void HttpServer::Impl::shutDown() {
    if (stopped) {
        return;
    }
    stopped = true;
    error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    signals.cancel(ignored);
    // Closing a session releases its last reference once its pending operations end.
    const std::vector<Session*> open(sessions.begin(), sessions.end());
    for (Session* session : open) {
        session->close();
    }
    if (onStop) {
        onStop();
    }
}

HttpServer::HttpServer(HttpLimits limits) : impl_(std::make_unique<Impl>(limits)) {}

HttpServer::~HttpServer() = default;

bool HttpServer::listen(const std::string& address, unsigned port, std::string& error) {
    error_code ec;
    const auto ip = net::ip::make_address(address, ec);
    if (ec) {
        error = "not an IP address";
        return false;
    }
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    tcp::acceptor& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
#ifdef _WIN32
    // On Windows a port shared with SO_REUSEADDR goes to whoever binds last; exclusive use keeps
    // another program from taking the panel's port.
    if (!ec) {
        acceptor.set_option(net::socket_base::reuse_address(false), ec);
    }
    if (!ec) {
        BOOL on = TRUE;
        ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&on), sizeof on);
    }
#else
    // Linux never lets two sockets listen on one port with this (SO_REUSEPORT would); it lets a
    // restarted panel listen while the old one's connections are in TIME_WAIT.
    if (!ec) {
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    }
#endif
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        // One text on every system (Windows words it its own way).
        error = ec == net::error::address_in_use ? "Address already in use" : ec.message();
        acceptor.close(ec);
        return false;
    }
    return true;
}

unsigned HttpServer::port() const {
    error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

void HttpServer::run(HttpApp app, const std::function<void()>& onStop) {
    Impl& impl = *impl_;
    impl.app = std::move(app);
    impl.onStop = onStop;
    // Created before the signals are unblocked here, so its threads never take them.
    impl.handlers = std::make_unique<net::thread_pool>(impl.limits.connections);
    impl.signals.async_wait([&impl](const error_code& ec, int) {
        if (!ec) {
            impl.shutDown();
        }
    });
#ifndef _WIN32
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
#endif
    impl.accept();
    impl.io.run();
    // Handlers still waiting were released by onStop; their answers find closed sockets.
    impl.handlers->join();
    impl.io.restart();
    impl.io.poll();
}

void HttpServer::stop() {
    net::post(impl_->io, [impl = impl_.get()] { impl->shutDown(); });
}

} // namespace kinovex::panel
