#ifndef KINOVEX_TESTS_UART_WIRE_H
#define KINOVEX_TESTS_UART_WIRE_H

// Drives one _uart operation against a PtyPeer that plays the controller: the peer takes the
// request, then answers (after an optional delay) once the host is waiting.

#include "pty_peer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace kinovex::test {

struct WireResult {
    std::uint8_t code;
    std::string request; // what the host sent
    std::chrono::steady_clock::duration took;
};

inline WireResult exchangeWith(PtyPeer& peer, const std::string& reply,
                               const std::function<std::uint8_t()>& call, int replyDelayMs = 0) {
    WireResult result{};
    std::thread controller([&] {
        result.request = peer.readFor(2000);
        if (result.request.empty() || reply.empty()) {
            return;
        }
        if (replyDelayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(replyDelayMs));
        }
        peer.write(reply);
    });
    const auto start = std::chrono::steady_clock::now();
    result.code = call();
    result.took = std::chrono::steady_clock::now() - start;
    controller.join();
    return result;
}

} // namespace kinovex::test

#endif
