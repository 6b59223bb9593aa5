// The port layer on Windows, over the communications API. The port is opened for plain blocking
// I/O (no overlapped operation), so every wait is expressed through COMMTIMEOUTS:
//   - reads normally return at once with what has arrived (ReadIntervalTimeout = MAXDWORD, the
//     totals 0);
//   - waiting for input sets ReadIntervalTimeout = ReadTotalTimeoutMultiplier = MAXDWORD and
//     ReadTotalTimeoutConstant = the time left, so that one ReadFile of one byte returns as soon as
//     a byte is queued and otherwise sleeps in the driver until the time is up: no polling. The
//     byte that ends such a wait is kept here and handed out first by the next read, so the wait
//     leaves the input exactly as it found it;
//   - writes wait for the line until the caller's deadline (WriteTotalTimeoutConstant = the time
//     left); what is still queued when it passes is discarded.
#include "serial/port_layer.h"

#include "os_clock.h"
#include "trace.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace kinovex::port {

static_assert(kModemCts == MS_CTS_ON, "the driver tests clear-to-send with this bit");

namespace {

// Bytes taken off the line by waitReadable and not yet read, one at most per handle.
class Carried {
  public:
    void put(Handle h, unsigned char byte) {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.push_back({h, byte});
    }
    bool take(Handle h, unsigned char& byte) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = find(h);
        if (it == bytes_.end()) {
            return false;
        }
        byte = it->byte;
        bytes_.erase(it);
        return true;
    }
    bool has(Handle h) {
        std::lock_guard<std::mutex> lock(mutex_);
        return find(h) != bytes_.end();
    }
    void drop(Handle h) {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.erase(std::remove_if(bytes_.begin(), bytes_.end(),
                                    [h](const Entry& e) { return e.handle == h; }),
                     bytes_.end());
    }

  private:
    struct Entry {
        Handle handle;
        unsigned char byte;
    };
    std::vector<Entry>::iterator find(Handle h) {
        return std::find_if(bytes_.begin(), bytes_.end(),
                            [h](const Entry& e) { return e.handle == h; });
    }
    std::mutex mutex_;
    std::vector<Entry> bytes_;
};

Carried& carried() {
    static Carried c;
    return c;
}

// Reads return at once with what has arrived; writes get their limit per call (see write).
COMMTIMEOUTS immediateReads() {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    return t;
}

// Whole milliseconds left until deadlineUs, rounded up (a wait never ends early), at least 1.
DWORD msUntil(std::int64_t deadlineUs) {
    const std::int64_t left = deadlineUs - os::monotonicUs();
    return static_cast<DWORD>(std::clamp<std::int64_t>((left + 999) / 1000, 1, MAXDWORD - 1));
}

// With the trace on: what failed, and the system's text for GetLastError().
void traceFailure(const char* what) {
    if (!trace::enabled()) {
        return;
    }
    const DWORD error = GetLastError();
    char text[256] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) {
        text[--n] = '\0';
    }
    trace::line("serial: %s: error %lu%s%s", what, static_cast<unsigned long>(error),
                n > 0 ? ", " : "", text);
    SetLastError(error);
}

} // namespace

Handle open(const char* deviceName) {
    if (deviceName == nullptr) {
        return noHandle();
    }
    // Share mode 0: nobody else may hold the port while we do, and the system releases it when
    // the process ends, however it ends.
    HANDLE h = CreateFileA(deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        traceFailure((std::string("cannot open ") + deviceName).c_str());
        return noHandle();
    }
    // A late reply to an earlier exchange must never be taken for the answer to this one.
    if (!PurgeComm(h, PURGE_RXCLEAR | PURGE_RXABORT)) {
        traceFailure((std::string("cannot discard earlier input of ") + deviceName).c_str());
        CloseHandle(h);
        return noHandle();
    }
    trace::line("serial: opened %s", deviceName);
    return h;
}

bool setLine(Handle handle, const LineSettings& settings) {
    if (settings.baud <= 0) {
        return false;
    }
    // The driver's own settings text, e.g. "baud=9600 data=8 parity=N stop=1", read by the system
    // into a zeroed DCB: every field the text does not set stays zero, so no flow control.
    char mode[64];
    int n = std::snprintf(mode, sizeof mode, "baud=%ld data=%d parity=%c stop=%d", settings.baud,
                          settings.dataBits, static_cast<char>(settings.parity), settings.stopBits);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof mode) {
        return false;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!BuildCommDCBA(mode, &dcb) || !SetCommState(handle, &dcb)) {
        traceFailure((std::string("cannot set \"") + mode + "\"").c_str());
        return false;
    }
    return true;
}

bool setReadReturnsAtOnce(Handle handle) {
    COMMTIMEOUTS t = immediateReads();
    if (!SetCommTimeouts(handle, &t)) {
        traceFailure("cannot make reads return at once");
        return false;
    }
    return true;
}

long read(Handle handle, unsigned char* buf, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    long got = 0;
    if (carried().take(handle, buf[0])) {
        got = 1;
        if (size == 1) {
            return 1;
        }
    }
    DWORD n = 0;
    DWORD ask =
        static_cast<DWORD>(std::min<std::size_t>(size - static_cast<std::size_t>(got), MAXDWORD));
    if (!ReadFile(handle, buf + got, ask, &n, nullptr)) {
        // The carried byte is delivered even so; the failure shows on the next read.
        return got > 0 ? got : -1;
    }
    return got + static_cast<long>(n);
}

long write(Handle handle, const unsigned char* buf, std::size_t size, std::int64_t deadlineUs) {
    COMMTIMEOUTS normal{};
    if (!GetCommTimeouts(handle, &normal)) {
        return -1;
    }
    std::size_t done = 0;
    while (done < size) {
        if (os::monotonicUs() >= deadlineUs) {
            // A far end that stopped taking bytes: drop what is queued, so that closing the port
            // does not wait for it.
            PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
            trace::line("serial: write of %lu bytes failed: not done in time, the far end takes "
                        "no bytes",
                        static_cast<unsigned long>(size));
            return -1;
        }
        COMMTIMEOUTS bounded = normal;
        bounded.WriteTotalTimeoutMultiplier = 0;
        bounded.WriteTotalTimeoutConstant = msUntil(deadlineUs);
        if (!SetCommTimeouts(handle, &bounded)) {
            return -1;
        }
        DWORD n = 0;
        DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - done, MAXDWORD));
        BOOL ok = WriteFile(handle, buf + done, ask, &n, nullptr);
        SetCommTimeouts(handle, &normal);
        if (!ok) {
            traceFailure("write failed");
            return -1;
        }
        done += n;
    }
    return static_cast<long>(done);
}

int waitReadable(Handle handle, std::int64_t deadlineUs) {
    if (carried().has(handle)) {
        return 1;
    }
    COMMTIMEOUTS normal{};
    if (!GetCommTimeouts(handle, &normal)) {
        return -1;
    }
    for (;;) {
        std::int64_t left = deadlineUs - os::monotonicUs();
        if (left <= 0) {
            return 0;
        }
        COMMTIMEOUTS waiting = normal;
        waiting.ReadIntervalTimeout = MAXDWORD;
        waiting.ReadTotalTimeoutMultiplier = MAXDWORD;
        waiting.ReadTotalTimeoutConstant = msUntil(deadlineUs);
        if (!SetCommTimeouts(handle, &waiting)) {
            return -1;
        }
        unsigned char byte = 0;
        DWORD n = 0;
        const std::int64_t askedAt = os::monotonicUs();
        BOOL ok = ReadFile(handle, &byte, 1, &n, nullptr);
        if (!SetCommTimeouts(handle, &normal)) {
            return -1;
        }
        if (!ok) {
            return 1; // the next read reports the failure
        }
        if (n == 1) {
            carried().put(handle, byte);
            return 1;
        }
        // A driver that ignores the combination returns at once with nothing: poll gently then,
        // rather than spin.
        if (os::monotonicUs() - askedAt < 1000) {
            Sleep(1);
        }
    }
}

int modemLines(Handle handle) {
    DWORD status = 0;
    if (!GetCommModemStatus(handle, &status)) {
        return -1;
    }
    return static_cast<int>(status & 0x7FFFFFFF);
}

void close(Handle handle) {
    if (!isOpenHandle(handle)) {
        return;
    }
    carried().drop(handle);
    CloseHandle(handle);
}

} // namespace kinovex::port
