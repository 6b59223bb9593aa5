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
#include <atomic>
#include <cctype>
#include <csignal>
#include <limits>
#include <string_view>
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

std::string lowerTrimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    std::string out(first == std::string_view::npos ? std::string_view()
                                                    : text.substr(first, last - first + 1));
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The transfer codings of every Transfer-Encoding field, in order, empty list elements left out.
std::vector<std::string> transferCodings(const http::request_header<>& head) {
    std::vector<std::string> codings;
    const auto fields = head.equal_range(http::field::transfer_encoding);
    for (auto field = fields.first; field != fields.second; ++field) {
        const std::string_view value(field->value().data(), field->value().size());
        std::size_t start = 0;
        while (start <= value.size()) {
            const std::size_t comma = std::min(value.find(',', start), value.size());
            std::string coding = lowerTrimmed(value.substr(start, comma - start));
            if (!coding.empty()) {
                codings.push_back(std::move(coding));
            }
            start = comma + 1;
        }
    }
    return codings;
}

// A body's end as HTTP/1.1 finds it. A Transfer-Encoding whose last coding is not chunked
// leaves it unknown (the parser would read no body and take the body for the next request);
// HTTP/1.0 has no transfer codings; a coding under the chunked one is none the panel undoes.
// 0 when the framing is sound, else the refusal's status.
int framingProblem(const http::request_header<>& head, std::string& message) {
    if (head.count(http::field::transfer_encoding) == 0) {
        return 0;
    }
    const std::vector<std::string> codings = transferCodings(head);
    message = "the request's Transfer-Encoding must end with chunked";
    if (head.version() == 10) {
        message = "an HTTP/1.0 request has no Transfer-Encoding";
        return 400;
    }
    if (codings.empty() || codings.back() != "chunked" ||
        std::count(codings.begin(), codings.end(), "chunked") > 1) {
        return 400;
    }
    if (codings.size() > 1) {
        message = "only the chunked transfer coding is served";
        return 501;
    }
    return 0;
}

const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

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

namespace {

// A request handed to the pool: whoever moves it on from Queued or Running answers it, the
// handler with its response or the deadline with its refusal. In this file's own namespace: the
// device worker's queue has a Job of its own, and two of one name break the one-definition rule
// (its destructor ran for this one: a crash at the first request in the sanitized build).
struct Job {
    enum State { Queued, Running, Done, Late };
    HttpRequest request;
    std::function<HttpResponse(const HttpRequest&)> handle; // the admission's
    std::atomic<State> state{Queued};
};

} // namespace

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
        abandon();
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
        blankBytes_ = 0;
        headMethod_ = false; // until this request's head says otherwise
        armTimer(request_.deadline, [](Session& s) {
            s.timedOut_ = true;
            s.socket_.cancel(s.ignored_);
        });
        skipBlankLines();
    }

    // Empty lines before a request line are skipped, as HTTP/1.1 asks (a client may end a
    // body with one more CRLF); they count against the head's size and time.
    void skipBlankLines() {
        const auto* data = static_cast<const char*>(buffer_.data().data());
        const std::size_t size = buffer_.size();
        std::size_t n = 0;
        while (n < size &&
               (data[n] == '\n' || (data[n] == '\r' && n + 1 < size && data[n + 1] == '\n'))) {
            n += data[n] == '\r' ? 2 : 1;
        }
        buffer_.consume(n);
        blankBytes_ += n;
        if (blankBytes_ > server_.limits.headBytes) {
            refuse(400, "the request is not valid HTTP/1.1: only empty lines");
            return;
        }
        // A lone CR may be the start of one more blank line: its LF decides.
        if (buffer_.size() > 1 ||
            (buffer_.size() == 1 && *static_cast<const char*>(buffer_.data().data()) != '\r')) {
            parseHead();
            return;
        }
        socket_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                    if (ec) {
                                        self->refuseRead(ec);
                                        return;
                                    }
                                    self->buffer_.commit(n);
                                    self->skipBlankLines();
                                });
    }

    void parseHead() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits.headBytes));
        bodyLimit_ = server_.limits.bodyBytes;
        // Each request has its own limit, so the head is read whole first: the limit is set,
        // and the length compared with it, once admit() has seen where the request goes. (Beast
        // takes an empty limit as smaller than any length, so "none yet" is the largest number.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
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
        // Read now: dispatch() takes the message out of the parser.
        keepAlive_ = head.keep_alive();
        version_ = head.version();
        headMethod_ = head.method() == http::verb::head;
        std::string framing;
        if (const int status = framingProblem(head, framing)) {
            refuse(status, framing);
            return;
        }
        request_.method = std::string(head.method_string());
        request_.target = std::string(head.target());
        for (const auto& field : head) {
            request_.headers.emplace_back(std::string(field.name_string()),
                                          std::string(field.value()));
        }
        admission_ = server_.app.admit(request_);
        if (admission_.refusal) {
            send(std::move(*admission_.refusal));
            return;
        }
        bodyLimit_ = std::min(admission_.bodyBytes, server_.limits.bodyBytes);
        parser_->body_limit(bodyLimit_);
        if (parser_->content_length() && *parser_->content_length() > bodyLimit_) {
            refuseRead(http::error::body_limit);
            return;
        }
        if (parser_->is_done()) {
            dispatch();
            return;
        }
        const auto expect = parser_->get().find(http::field::expect);
        if (version_ == 11 && expect != parser_->get().end() &&
            lowerTrimmed(std::string_view(expect->value().data(), expect->value().size())) ==
                "100-continue") {
            // The client waits for this before it sends the body.
            net::async_write(socket_, net::buffer(kContinue, sizeof kContinue - 1),
                             [self = shared_from_this()](const error_code& ec, std::size_t) {
                                 if (ec) {
                                     self->close();
                                 } else {
                                     self->readBody();
                                 }
                             });
            return;
        }
        readBody();
    }

    void readBody() {
        http::async_read(socket_, buffer_, *parser_,
                         [self = shared_from_this()](const error_code& ec, std::size_t) {
                             if (ec) {
                                 self->refuseRead(ec);
                             } else {
                                 self->dispatch();
                             }
                         });
    }

    // The handler may wait for the controller, so it runs on a thread of the pool. The request's
    // deadline still holds: a handler that has not started by then never does (503), one still
    // running is answered for (504), and either way the connection ends and frees its slot.
    void dispatch() {
        job_ = std::make_shared<Job>();
        job_->request = std::move(request_);
        job_->handle = std::move(admission_.handle);
        job_->request.body = parser_->release().body();
        const auto job = job_;
        armTimer(job->request.deadline, [job](Session& s) {
            const Job::State was = job->state.exchange(Job::Late);
            const std::string limit =
                std::to_string(s.server_.limits.request.count() / 1000) + " s";
            if (was == Job::Queued) {
                s.refuse(503, "the panel is busy: the request did not start within " + limit +
                                  ", and nothing was done");
            } else if (was == Job::Running) {
                s.refuse(504, "no answer within " + limit + "; a change may still take effect");
            }
        });
        net::post(*server_.handlers, [self = shared_from_this(), job] {
            Job::State queued = Job::Queued;
            if (!job->state.compare_exchange_strong(queued, Job::Running)) {
                return; // too late, or the connection is gone
            }
            HttpResponse response;
            try {
                response = job->handle(job->request);
            } catch (const std::exception&) {
                response = self->server_.app.refuse(500, "internal error");
            }
            Job::State running = Job::Running;
            if (!job->state.compare_exchange_strong(running, Job::Done)) {
                return; // the deadline has answered
            }
            net::post(self->socket_.get_executor(),
                      [self, response = std::move(response)]() mutable {
                          self->send(std::move(response));
                      });
        });
    }

    // A request not yet started is not started once its connection is gone.
    void abandon() {
        if (job_) {
            Job::State queued = Job::Queued;
            job_->state.compare_exchange_strong(queued, Job::Late);
        }
    }

    void refuse(int status, const std::string& message) {
        send(server_.app.refuse(status, message));
    }

    void send(HttpResponse answer) {
        // Every refusal ends the connection, so nothing after a refused head is read as a
        // request.
        const bool keep =
            answer.status < 400 && parser_ && parser_->is_done() && keepAlive_ && !server_.stopped;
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
        if (!(parser_ && headMethod_)) {
            response->body() = std::move(answer.body);
        }
        response->content_length(length);
        response->keep_alive(keep);
        if (keep && version_ == 10) {
            // HTTP/1.0 closes unless told otherwise.
            response->set(http::field::connection, "keep-alive");
        }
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
    std::shared_ptr<Job> job_; // the request with the handlers, once it is whole
    bool timedOut_ = false;
    std::size_t blankBytes_ = 0;
    bool keepAlive_ = false; // of the request being answered
    unsigned version_ = 11;
    bool headMethod_ = false;
    std::size_t bodyLimit_ = 0; // of the request being read
    HttpAdmission admission_;   // of the request being read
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
