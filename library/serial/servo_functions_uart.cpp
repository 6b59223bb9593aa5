#include "serial/servo_functions_uart.h"

#include "os_clock.h"
#include "protocol.h"
#include "serial/rs232.h"
#include "servo_functions_general.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
std::int32_t used_comport = 0;
}

namespace kinovex::uart {

namespace {

using general::appendChar;
using general::appendItoa;
using general::ascii_to_binary;
using general::convertSpeed;
using general::getBufferLength;
using rs232::PollComportMs;

constexpr int kBaud = 9600;
constexpr int kReplyLimitMs = 1000;

// After a reply limit has passed, how long a late answer is still waited for and discarded, so
// that one arriving up to 250 ms late is never taken for the next call's answer.
constexpr std::int64_t kLateGraceMs = 300;
// Once a late line has begun it may run on to its newline, with pauses of at most kQuietMs
// between bytes (a USB-serial adapter holds bytes back for its latency timer), and for at most
// the time the longest reply (249 bytes) takes at 9600 baud beyond the grace.
constexpr std::int64_t kQuietMs = 50;
constexpr std::int64_t kLongestReplyMs = 260;

// The lengths handed to the write and read steps are single bytes, which bounds the servo count.
constexpr unsigned kMaxServos = protocol::kMaxSerialServos;

// Areas hold the longest text plus the zero byte the codec finds the end by.
using SingleRequest = std::array<unsigned char, protocol::kSingleRequestSize + 1>;
using AllRequest = std::array<unsigned char, protocol::allRequestSize(kMaxServos) + 1>;
// Reply areas carry one zero byte past the size given to the read, so that decoding a reply that
// fills the whole area stops at the area's end.
using SingleReply = std::array<unsigned char, protocol::kSingleReplySize + 1>;
using AllReply = std::array<unsigned char, protocol::allReplySize(kMaxServos) + 1>;

constexpr uint8_t allReplySize(uint8_t n) {
    return static_cast<uint8_t>(protocol::allReplySize(n));
}

template <std::size_t N> uint8_t composedLength(std::array<unsigned char, N>& area) {
    return getBufferLength(area.data());
}

template <std::size_t N> void appendField(uint8_t value, std::array<unsigned char, N>& area) {
    appendItoa(value, area.data());
    appendChar(';', area.data());
}

// Reads fields in order from a reply of `size` bytes held in an area with one extra zero byte.
// A field that would start past that zero byte decodes as 0 without touching memory.
class ReplyReader {
  public:
    ReplyReader(unsigned char* area, uint8_t size) : cursor_(area), last_(area + size) {}
    uint8_t next() {
        if (cursor_ > last_) {
            return 0;
        }
        return ascii_to_binary(&cursor_);
    }

  private:
    unsigned char* cursor_;
    unsigned char* last_; // the extra zero byte
};

// The protocol has no request id, and the next open discards only what has arrived by then: a
// late answer still on its way when the port is closed would be read as the next call's answer.
// So after a limit has passed, keep reading and discarding until the late line's newline, or
// until kLateGraceMs pass without a line under way. Costs nothing on the normal path.
void discardLateAnswer() {
    using kinovex::os::monotonicUs;
    const std::int64_t start = monotonicUs();
    const std::int64_t last = start + (kLateGraceMs + kLongestReplyMs) * 1000;
    std::int64_t deadline = start + kLateGraceMs * 1000;
    for (std::int64_t now = start; now < deadline; now = monotonicUs()) {
        unsigned char byte = 0;
        const int leftMs = static_cast<int>((deadline - now + 999) / 1000);
        if (PollComportMs(used_comport, &byte, 1, leftMs) != 0) {
            return; // nothing more came, or the line failed
        }
        if (byte == '\n') {
            return;
        }
        deadline = std::min(last, std::max(deadline, monotonicUs() + kQuietMs * 1000));
    }
}

// The size a read may fill: the whole area but its closing zero byte.
template <std::size_t N> constexpr uint8_t fillable(const std::array<unsigned char, N>&) {
    static_assert(N - 1 <= 255, "read sizes are single bytes");
    return static_cast<uint8_t>(N - 1);
}

// Runs one step on the opened port and closes it again; a failed open skips the step.
template <typename Step> uint8_t onOpenPort(Step step) {
    if (openDevice_uart() != SERVO_OK) {
        return SERVO_ERR_OPEN;
    }
    const uint8_t result = step();
    closeDevice_uart();
    return result;
}

// A setting: the request, then the controller's acknowledgement.
uint8_t sendSetting(unsigned char* request, uint8_t length) {
    return onOpenPort([&] { return writeToController_uart(request, length, 1); });
}

// A query: the request, then a reply of replySize bytes, decoded only when it arrived in time.
// The earliest failing step decides.
template <std::size_t N, typename Decode>
uint8_t query(unsigned char* request, uint8_t length, std::array<unsigned char, N>& reply,
              uint8_t replySize, Decode decode) {
    return onOpenPort([&] {
        uint8_t result = writeToController_uart(request, length, 0);
        if (result == SERVO_OK) {
            result = readFromController_uart(reply.data(), replySize);
        }
        if (result == SERVO_OK) {
            decode();
        }
        return result;
    });
}

// A single-servo setting: the letter, the servo number and two values.
uint8_t sendServoSetting(unsigned char letter, uint8_t servoNr, uint8_t first, uint8_t second) {
    SingleRequest request{};
    request[0] = letter;
    appendField(servoNr, request);
    appendField(first, request);
    appendField(second, request);
    appendChar('\n', request.data());
    return sendSetting(request.data(), composedLength(request));
}

// The two fields of a single-servo reading, as the controller sent them.
uint8_t askPair(unsigned char letter, uint8_t servoNr, uint8_t* first, uint8_t* second) {
    SingleRequest request{};
    request[0] = letter;
    appendField(servoNr, request);
    appendChar('\n', request.data());
    SingleReply reply{};
    return query(request.data(), composedLength(request), reply, fillable(reply), [&] {
        ReplyReader fields(reply.data(), fillable(reply));
        *first = fields.next();
        *second = fields.next();
    });
}

} // namespace

void setComport(uint8_t port) {
    used_comport = port;
}

uint8_t openDevice_uart() {
    return rs232::OpenComport(used_comport, kBaud) == 0 ? SERVO_OK : SERVO_ERR_OPEN;
}

void closeDevice_uart() {
    rs232::CloseComport(used_comport);
}

uint8_t writeToController_uart(uint8_t* buffer, uint8_t bufferSize, uint8_t withProof) {
    if (rs232::SendBuf(used_comport, buffer, bufferSize) != bufferSize) {
        return SERVO_ERR_WRITE;
    }
    if (withProof == 0) {
        return SERVO_OK;
    }
    unsigned char ack[protocol::kAckSize] = {};
    if (PollComportMs(used_comport, ack, protocol::kAckSize, kReplyLimitMs) != 0) {
        discardLateAnswer();
        return SERVO_ERR_WRITE;
    }
    return std::memcmp(ack, protocol::kAck, protocol::kAckSize) == 0 ? SERVO_OK : SERVO_ERR_WRITE;
}

uint8_t readFromController_uart(uint8_t* buffer, uint8_t bufferSize) {
    if (PollComportMs(used_comport, buffer, bufferSize, kReplyLimitMs) != 0) {
        discardLateAnswer();
        return SERVO_ERR_READ;
    }
    return SERVO_OK;
}

uint8_t isNotInMotion_uart(uint8_t* isNotInMotionBool) {
    unsigned char request[2] = {protocol::kAtRest, '\n'};
    std::array<unsigned char, protocol::kAtRestReplySize + 1> reply{};
    return query(request, sizeof request, reply, fillable(reply), [&] {
        // Any other first byte leaves the caller's flag as it was.
        if (reply[0] == '1') {
            *isNotInMotionBool = 1;
        } else if (reply[0] == '0') {
            *isNotInMotionBool = 0;
        }
    });
}

uint8_t setServo_uart(uint8_t servoNr, uint8_t servoIn, uint8_t servoSpeedIn) {
    return sendServoSetting(protocol::kSetServo, servoNr, servoIn, convertSpeed(servoSpeedIn));
}

uint8_t setConfigServo_uart(uint8_t servoNr, uint8_t servoMin, uint8_t servoMax) {
    return sendServoSetting(protocol::kSetConfig, servoNr, servoMin, servoMax);
}

uint8_t getServo_uart(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed) {
    uint8_t rawSpeed = 0;
    const uint8_t result = askPair(protocol::kGetServo, servoNr, servo, &rawSpeed);
    if (result == SERVO_OK) {
        *servoSpeed = convertSpeed(rawSpeed);
    }
    return result;
}

uint8_t getConfigServo_uart(uint8_t servoNr, uint8_t* servoMin, uint8_t* servoMax) {
    return askPair(protocol::kGetConfig, servoNr, servoMin, servoMax);
}

uint8_t setServos_uart(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos) {
    if (numberOfServos > kMaxServos) {
        return SERVO_ERR_WRITE;
    }
    AllRequest request{};
    request[0] = protocol::kSetAll;
    for (unsigned i = 0; i < numberOfServos; ++i) {
        appendField(servoValues[i], request);
    }
    for (unsigned i = 0; i < numberOfServos; ++i) {
        appendField(convertSpeed(servoSpeeds[i]), request);
    }
    appendChar('\n', request.data());
    return sendSetting(request.data(), composedLength(request));
}

uint8_t getServos_uart(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos) {
    if (numberOfServos > kMaxServos) {
        return SERVO_ERR_READ;
    }
    unsigned char request[2] = {protocol::kGetAll, '\n'};
    AllReply reply{};
    const uint8_t replySize = allReplySize(numberOfServos);
    return query(request, sizeof request, reply, replySize, [&] {
        ReplyReader fields(reply.data(), replySize);
        for (unsigned i = 0; i < numberOfServos; ++i) {
            servoValues[i] = fields.next();
        }
        for (unsigned i = 0; i < numberOfServos; ++i) {
            servoSpeeds[i] = convertSpeed(fields.next());
        }
    });
}

} // namespace kinovex::uart
