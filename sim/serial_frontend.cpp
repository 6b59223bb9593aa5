/*
 * Plays the controller's serial line on the master end of a pseudo-terminal. Data passes through
 * two queues ordered by due time: receive() cuts the input into request lines, handleDue() gets an
 * answer for each and queues its bytes, and flushDue() writes the bytes whose time has come. Delay
 * and pacing only shift due times, so nothing sleeps to imitate them. step() runs these stages
 * around one poll(), and open() must have succeeded before it is called. The simulated servos move
 * only when a request is handled, by the time elapsed since the last one.
 */
#include "serial_frontend.h"

#include "log_time.h"
#include "protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace kinovex::sim {

namespace {

// 9600 baud with a start and a stop bit around 8 data bits: 10 bits a byte.
constexpr std::int64_t kByteUs = 10 * 1000000 / 9600;
// A line this long without a newline is no request; drop it rather than grow without bound.
constexpr std::size_t kMaxLine = 512;
// Ends in a newline, so a host that reads by lines gets a complete but meaningless answer instead
// of a timeout.
constexpr const char* kGarbage = "~?%#\n";

// The steady clock does not jump when the system time is set, so due times stay comparable.
std::int64_t nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// "digits;" repeated, 1 to 3 digits, at most 255: the fields between the letter and "\n".
std::optional<std::vector<std::uint8_t>> parseFields(const std::string& body) {
    // "90;5;" gives 90 and 5, and an empty body gives an empty list, which is valid. "90" without
    // its semicolon, a lone ";" and "256;" are refused.
    std::vector<std::uint8_t> fields;
    std::size_t i = 0;
    while (i < body.size()) {
        unsigned value = 0;
        std::size_t digits = 0;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            value = value * 10 + static_cast<unsigned>(body[i] - '0');
            ++digits;
            ++i;
            // Stopping at the fourth digit keeps value below 10000, so a long run of digits cannot
            // overflow. It also refuses "0090;".
            if (digits > 3) {
                return std::nullopt;
            }
        }
        if (digits == 0 || value > 255 || i >= body.size() || body[i] != ';') {
            return std::nullopt;
        }
        ++i;
        fields.push_back(static_cast<std::uint8_t>(value));
    }
    return fields;
}

// The reverse of parseFields(): 90 and 5 become "90;5;" and a newline.
std::string fieldsLine(std::initializer_list<unsigned> values) {
    std::string text;
    for (unsigned v : values) {
        text += std::to_string(v) + ";";
    }
    return text + "\n";
}

// Keeps each log entry on one line whatever bytes arrive. The backslash is doubled so that a
// received backslash and "n" differ from an escaped newline.
std::string escaped(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\\') {
            text += "\\\\";
        } else if (c < 0x20 || c >= 0x7F) {
            // Room for the backslash, the "x", two digits and the terminating zero.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

} // namespace

// The options are copied but the firmware is only referenced, so it must outlive this object.
SerialFrontend::SerialFrontend(Firmware& firmware, const SimOptions& options)
    : firmware_(firmware), options_(options) {}

// The tests also cover an open() that failed halfway, which leaves its cleanup to this destructor.
SerialFrontend::~SerialFrontend() {
    if (slave_ >= 0) {
        ::close(slave_);
    }
    if (master_ >= 0) {
        ::close(master_);
    }
    if (log_ != nullptr) {
        std::fclose(log_);
    }
}

bool SerialFrontend::open(std::string& error) {
    if (!options_.logPath.empty()) {
        // Appends to an existing log; the "e" closes the file on exec, so a command started later
        // does not inherit it.
        log_ = std::fopen(options_.logPath.c_str(), "ae");
        if (log_ == nullptr) {
            error = "cannot open log " + options_.logPath + ": " + std::strerror(errno);
            return false;
        }
        // Line buffering lets a reader follow the log while the simulator runs.
        std::setvbuf(log_, nullptr, _IOLBF, 0);
    }
    // O_NOCTTY keeps the terminal from becoming the simulator's controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    path_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) {
        error = "cannot open " + path_ + ": " + std::strerror(errno);
        return false;
    }
    // Raw until the host sets the line up: no echo of what the simulator sends.
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    ::tcsetattr(slave_, TCSANOW, &tio);
    // Motion is counted from here; left at 0, the first request would move the servos by the
    // clock's whole reading.
    motionUs_ = nowUs();
    return true;
}

void SerialFrontend::log(const char* what, const std::string& bytes) {
    if (log_ != nullptr) {
        if (options_.logTimes) {
            std::fprintf(log_, "%.6f ", monotonicSeconds());
        }
        std::fprintf(log_, "%s %s\n", what, escaped(bytes).c_str());
    }
}

std::optional<std::string> SerialFrontend::answer(const std::string& line) {
    // The shortest request is a letter and its newline; the check also keeps the substr() length
    // below from wrapping around.
    if (line.size() < 2 || line.back() != '\n') {
        return std::nullopt;
    }
    const auto fields = parseFields(line.substr(1, line.size() - 2));
    if (!fields) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t>& f = *fields;
    const std::string ack = protocol::kAck;
    switch (line[0]) {
    case protocol::kSetServo:
        if (f.size() == 3 && firmware_.setServo(f[0], f[1], f[2])) {
            return ack;
        }
        break;
    case protocol::kSetConfig:
        if (f.size() == 3 && firmware_.setConfig(f[0], f[1], f[2])) {
            return ack;
        }
        break;
    case protocol::kSetAll:
        // The first half of the fields and the second half go in as two arrays of equal length:
        // six fields mean three servos, with the second array starting at index 3. Whether the
        // count suits the controller is for the firmware to decide.
        if (f.size() % 2 == 0 && firmware_.setAll(f.data(), f.data() + f.size() / 2,
                                                  static_cast<unsigned>(f.size() / 2))) {
            return ack;
        }
        break;
    case protocol::kGetServo:
        if (f.size() == 1) {
            if (auto r = firmware_.getServo(f[0])) {
                return fieldsLine({r->first, r->second});
            }
        }
        break;
    case protocol::kGetConfig:
        if (f.size() == 1) {
            if (auto r = firmware_.getConfig(f[0])) {
                return fieldsLine({r->first, r->second});
            }
        }
        break;
    case protocol::kGetAll:
        if (f.empty()) {
            std::vector<std::uint8_t> angles, speeds;
            firmware_.getAll(angles, speeds);
            std::string text;
            // All angles come before all speeds: two servos at 90 and 45 with speeds 5 and 6 give
            // "90;45;5;6;".
            for (const auto* values : {&angles, &speeds}) {
                for (std::uint8_t v : *values) {
                    text += std::to_string(v) + ";";
                }
            }
            return text + "\n";
        }
        break;
    case protocol::kAtRest:
        if (f.empty()) {
            return std::string(firmware_.atRest() ? "1\n" : "0\n");
        }
        break;
    default:
        break;
    }
    return std::nullopt;
}

void SerialFrontend::advanceMotion(std::int64_t now) {
    const std::int64_t ms = (now - motionUs_) / 1000;
    if (ms > 0) {
        firmware_.advance(static_cast<unsigned>(std::min<std::int64_t>(ms, 1000000)));
        // Only whole milliseconds are used up, and the rest counts next time: after 2700
        // microseconds the servos advance 2 ms and 700 microseconds carry over. Setting this to
        // now would lose that remainder at each request.
        motionUs_ += ms * 1000;
    }
}

void SerialFrontend::receive(std::int64_t now) {
    unsigned char chunk[256];
    for (;;) {
        // The master is non-blocking, so this loop drains the input and then returns.
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0) {
            return; // EAGAIN: all taken; EIO cannot happen while slave_ is held
        }
        for (ssize_t k = 0; k < n; ++k) {
            // Paced, each byte arrives one byte time after the one before it.
            std::int64_t arrival = now;
            if (options_.pace) {
                // A byte starts when the line is free, but not before now, so idle time is not
                // saved up. Three bytes read together at time 0 on an idle line arrive at 1041,
                // 2082 and 3123.
                arrival = std::max(now, rxFreeUs_) + kByteUs;
                rxFreeUs_ = arrival;
            }
            line_.push_back(static_cast<char>(chunk[k]));
            if (chunk[k] == '\n') {
                // The request is due when its newline arrives. An unfinished line stays in line_
                // for the next call.
                requests_.push_back({arrival, line_});
                line_.clear();
            } else if (line_.size() >= kMaxLine) {
                log("dropped", line_);
                line_.clear();
            }
        }
    }
}

void SerialFrontend::handleDue(std::int64_t now) {
    // Arrival times never decrease, so looking at the front is enough.
    while (!requests_.empty() && requests_.front().dueUs <= now) {
        // A copy, because pop_front() destroys the queued element.
        const Request request = requests_.front();
        requests_.pop_front();
        log("rx", request.line);
        // Must come before answer(), so that a query sees the servos where they are now and a new
        // target starts from there.
        advanceMotion(now);
        std::optional<std::string> reply = answer(request.line);
        if (options_.garbage) {
            // Also replaces a missing answer, so even a malformed request gets a reply in this
            // mode.
            reply = kGarbage;
        } else if (reply && options_.wrongAck && *reply == protocol::kAck) {
            reply = "k\r\n";
        }
        // Requests without an answer count too. With silentAfter at 2, the third request makes the
        // count 3 and is the first to be silenced. The request has already been carried out by
        // then; only its reply is withheld.
        const bool silent = options_.silent || ++requestsSeen_ > options_.silentAfter;
        if (silent || !reply) {
            log("--", silent ? "silent" : "no answer");
            continue;
        }
        log("tx", *reply);
        // Measured from the request's arrival, not from now, so a late step() does not lengthen
        // the delay.
        const std::int64_t start = request.dueUs + std::int64_t{options_.delayMs} * 1000;
        for (unsigned char c : *reply) {
            std::int64_t due = start;
            if (options_.pace) {
                // txFreeUs_ carries over between replies, so a second reply waits until the first
                // has left the line.
                due = std::max(start, txFreeUs_) + kByteUs;
                txFreeUs_ = due;
            }
            out_.push_back({due, c});
        }
    }
}

void SerialFrontend::flushDue(std::int64_t now) {
    unsigned char chunk[256];
    std::size_t n = 0;
    while (n < out_.size() && n < sizeof chunk && out_[n].dueUs <= now) {
        chunk[n] = out_[n].byte;
        ++n;
    }
    if (n == 0) {
        return;
    }
    const ssize_t written = ::write(master_, chunk, n);
    if (written > 0) {
        // A short write removes only the bytes taken; after a failed one the queue stays whole and
        // step() tries again.
        out_.erase(out_.begin(), out_.begin() + written);
    }
}

void SerialFrontend::step(int maxWaitMs) {
    std::int64_t now = nowUs();
    handleDue(now);
    flushDue(now);
    // The wait is cut to the nearest due time, so a pending request or byte is not held up by a
    // long maxWaitMs.
    std::int64_t waitUs = std::int64_t{maxWaitMs} * 1000;
    if (!requests_.empty()) {
        waitUs = std::min(waitUs, requests_.front().dueUs - now);
    }
    if (!out_.empty()) {
        // A queue that the line would not take (EAGAIN) is retried after a millisecond.
        waitUs = std::min(waitUs, std::max<std::int64_t>(out_.front().dueUs - now, 1000));
    }
    pollfd pfd{master_, POLLIN, 0};
    // Rounds up to whole milliseconds: 1041 microseconds become 2 ms, since waking after 1 ms
    // would find nothing due. A negative wait becomes 0, which makes poll() return at once instead
    // of blocking forever.
    const int timeoutMs = static_cast<int>(std::max<std::int64_t>(0, (waitUs + 999) / 1000));
    if (::poll(&pfd, 1, timeoutMs) > 0) {
        if ((pfd.revents & POLLIN) != 0) {
            // Reads the clock again, because poll() may have waited a while since now was taken.
            receive(nowUs());
        } else if ((pfd.revents & (POLLHUP | POLLERR)) != 0) {
            ::usleep(static_cast<useconds_t>(timeoutMs) * 1000); // never spin on a dead line
        }
    }
    // The second pass answers what has just arrived within the same step, provided it is due.
    now = nowUs();
    handleDue(now);
    flushDue(now);
}

void SerialFrontend::serve(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        // The short wait bounds how long a stop request can go unnoticed, as the flag is read only
        // between steps.
        step(20);
    }
}

} // namespace kinovex::sim
