// The driver's timed read over any byte stream, any reply size and a short time limit, through the
// scripted port layer. Input: two bytes for size, one for the limit and the chunking, then the
// stream. Whatever the call returns, the caller's buffer holds either nothing new or exactly the
// reply, and every byte after the reply is still queued.
#include "exported.h"
#include "fake_port.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return -1;
    }
    // Sizes from -8 to 4199: the driver must refuse the ones below 1 without touching buf.
    const int replySize = static_cast<int>((data[0] | data[1] << 8) % 4208) - 8;
    const int ms = data[2] & 0x03;
    const std::size_t chunk = 1 + (data[2] >> 2); // bytes per arrival, 1..64
    const bool failAtEnd = data[2] & 0x80 ? false : (data[2] & 0x40) != 0;
    std::vector<std::uint8_t> stream(data + 3, data + size);

    fakeport::reset();
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        std::size_t end = std::min(stream.size(), at + chunk);
        fakeport::queueInput(fakeport::Bytes(stream.begin() + static_cast<long>(at),
                                             stream.begin() + static_cast<long>(end)));
    }
    if (failAtEnd) {
        fakeport::queueReadFailure();
    }

    if (OpenComport(0, 9600) != 0) {
        std::abort();
    }
    const std::size_t room = replySize > 0 ? static_cast<std::size_t>(replySize) : 1;
    std::vector<unsigned char> buf(room, 0xA5);
    int rc = PollComportMs(0, replySize > 0 ? buf.data() : buf.data(), replySize, ms);

    // The reply the stream holds: up to and with the first newline, at most replySize bytes.
    std::size_t replyLen = 0;
    bool complete = false;
    if (replySize > 0) {
        while (replyLen < stream.size() && replyLen < static_cast<std::size_t>(replySize)) {
            if (stream[replyLen++] == '\n') {
                complete = true;
                break;
            }
        }
        complete = complete || replyLen == static_cast<std::size_t>(replySize);
    }

    if (rc == 0) {
        if (!complete) {
            std::abort();
        }
        for (std::size_t k = 0; k < room; ++k) {
            if (buf[k] != (k < replyLen ? stream[k] : 0)) {
                std::abort();
            }
        }
    } else {
        if (rc != 1) {
            std::abort();
        }
        for (unsigned char b : buf) {
            if (b != 0xA5) {
                std::abort();
            }
        }
    }

    // A successful read takes the reply and nothing more from the line.
    if (rc == 0) {
        std::vector<std::uint8_t> rest;
        unsigned char piece[4096];
        int n;
        while ((n = PollComport(0, piece, sizeof piece)) > 0) {
            rest.insert(rest.end(), piece, piece + n);
        }
        if (!std::equal(rest.begin(), rest.end(), stream.begin() + static_cast<long>(replyLen),
                        stream.end()) ||
            rest.size() != stream.size() - replyLen) {
            std::abort();
        }
    }
    CloseComport(0);
    if (fakeport::openHandles() != 0 || fakeport::badHandleUses() != 0) {
        std::abort();
    }
    return 0;
}
