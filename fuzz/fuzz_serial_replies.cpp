// The seven serial operations decoding whatever the controller sends back, through the scripted
// port layer. Input: the operation, the servo count, then the bytes that arrive; a newline (or a
// failing read) always follows them, so no input waits for the 1000 ms limit.
#include "exported.h"
#include "fake_port.h"

#include "KinovexLib.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr std::uint8_t kUntouched = 0xA5;

bool untouched(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == kUntouched; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return -1;
    }
    const int op = data[0] % 7;
    const bool shortWrite = data[0] & 0x80;
    const bool readFails = data[0] & 0x40;
    const std::uint8_t n = data[1] % 40; // above 31 the serial line cannot carry the count
    fakeport::reset();
    if (size > 2) { // an empty chunk is no arrival
        fakeport::queueInput(fakeport::Bytes(data + 2, data + size));
    }
    if (readFails) {
        fakeport::queueReadFailure();
    } else {
        fakeport::queueInput(std::string("\n"));
    }
    if (shortWrite) {
        fakeport::queueWriteResult(1);
    }
    setComport(0);

    // Outputs and arrays exactly as large as the call may use, so a stray byte is a report.
    std::unique_ptr<std::uint8_t[]> a(new std::uint8_t[n + 1]), b(new std::uint8_t[n + 1]);
    std::fill(a.get(), a.get() + n + 1, kUntouched);
    std::fill(b.get(), b.get() + n + 1, kUntouched);
    std::uint8_t rc = 0;
    std::size_t outA = 1, outB = 1; // bytes of a and of b that the call may write
    switch (op) {
    case 0:
        rc = setServo_uart(data[1], 120, 10);
        outA = outB = 0;
        break;
    case 1:
        rc = setConfigServo_uart(data[1], 10, 200);
        outA = outB = 0;
        break;
    case 2:
        rc = getServo_uart(data[1], a.get(), b.get());
        break;
    case 3:
        rc = getConfigServo_uart(data[1], a.get(), b.get());
        break;
    case 4:
        rc = isNotInMotion_uart(a.get());
        outB = 0;
        break;
    case 5: {
        std::fill(a.get(), a.get() + n, 7);
        std::fill(b.get(), b.get() + n, 9);
        rc = setServos_uart(a.get(), b.get(), n);
        std::fill(a.get(), a.get() + n, kUntouched);
        std::fill(b.get(), b.get() + n, kUntouched);
        outA = outB = 0;
        break;
    }
    default:
        rc = getServos_uart(a.get(), b.get(), n);
        outA = outB = n;
        break;
    }

    if (rc > SERVO_ERR_WRITE) {
        std::abort();
    }
    // Nothing is written on failure, and nothing beyond the outputs ever.
    if (rc != SERVO_OK && !(untouched(a.get(), n + 1) && untouched(b.get(), n + 1))) {
        std::abort();
    }
    if (!untouched(a.get() + outA, n + 1 - outA) || !untouched(b.get() + outB, n + 1 - outB)) {
        std::abort();
    }
    // Requests are plain text lines: no carriage return, no zero byte, one newline at the end.
    const fakeport::Bytes& sent = fakeport::written();
    if (!shortWrite && !sent.empty()) {
        if (sent.back() != '\n' || std::count(sent.begin(), sent.end(), '\n') != 1 ||
            std::count(sent.begin(), sent.end(), '\r') != 0 ||
            std::count(sent.begin(), sent.end(), 0) != 0) {
            std::abort();
        }
    }
    if (fakeport::openHandles() != 0 || fakeport::badHandleUses() != 0) {
        std::abort();
    }
    return 0;
}
