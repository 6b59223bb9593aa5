/*
 * Spins on one-byte reads until a newline, size bytes or the time limit, and hands the bytes to
 * the caller only on success.
 */
#include "busy_poll_reference.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace kinovex::bench {

int busyPollReply(int fd, unsigned char* buf, int size, int ms) {
    using Clock = std::chrono::steady_clock;
    std::vector<unsigned char> temp(static_cast<std::size_t>(size), 0);
    const auto start = Clock::now();
    int i = 0;
    for (;;) {
        ssize_t n = ::read(fd, &temp[static_cast<std::size_t>(i)], 1);
        // No byte yet, or an interrupted read, just goes round again.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return 1;
        }
        if (Clock::now() - start > std::chrono::milliseconds(ms)) {
            return 1;
        }
        if (n == 1 && temp[static_cast<std::size_t>(i)] == '\n') {
            break;
        }
        if (n == 1 && ++i == size) {
            break;
        }
    }
    // Copies all size bytes: with size 4, a reply of "a\n" leaves two trailing zeros.
    std::memcpy(buf, temp.data(), temp.size());
    return 0;
}

} // namespace kinovex::bench
