#ifndef KINOVEX_PORT_LAYER_H
#define KINOVEX_PORT_LAYER_H

// The only door from the serial driver to the operating system. port_posix.cpp implements it with
// termios, port_win32.cpp with the Windows communications API; tests link a scripted fake instead
// to produce faults a real port cannot.
// Handles are what the driver's port table holds: file descriptors on Linux, Win32 HANDLEs on
// Windows. noHandle() (-1, INVALID_HANDLE_VALUE on Windows) means none. No open handle is ever 0
// (nor, on Linux, 1 or 2), so the port table can keep 0 for "never opened" and never confuse an
// entry with standard input or output.
//
// Not thread-safe per handle: one caller per handle at a time.

#include <cstddef>
#include <cstdint>

namespace kinovex::port {

#ifdef _WIN32
using Handle = void*;
#else
using Handle = int;
#endif

// The lowest descriptor an open port gets on Linux.
constexpr int kFirstHandle = 3;

inline Handle noHandle() {
#ifdef _WIN32
    return reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1));
#else
    return -1;
#endif
}

// Whether a port-table entry holds an open port: neither 0 ("never opened") nor noHandle().
inline bool isOpenHandle(Handle handle) {
#ifdef _WIN32
    return handle != nullptr && handle != noHandle();
#else
    return handle >= kFirstHandle;
#endif
}

enum class Parity : char { None = 'N', Even = 'E', Odd = 'O' };

struct LineSettings {
    long baud = 0;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
};

// Opens the device behind a port-table name ("\\.\COMn") for reading and writing, exclusively
// as far as the platform can tell (on Linux: refused while another process holds a flock on the
// tty or a live UUCP lock file for it; see port_posix.cpp), non-blocking, with earlier input
// discarded. Nothing it does to keep others out may outlive the process. Returns the handle, or
// noHandle() when the device is absent or busy; leaves nothing open on failure.
Handle open(const char* deviceName);

// Raw 8-bit line with the given framing and rate, CLOCAL|CREAD, no flow control. false when the
// port refuses the settings.
bool setLine(Handle handle, const LineSettings& settings);

// Reads return at once with whatever has arrived (VMIN = VTIME = 0). false on failure.
bool setReadReturnsAtOnce(Handle handle);

// Reads what has already arrived, at most size bytes, without waiting: the count (0 when
// nothing is there), or -1 on failure. A line that hung up (the device vanished, the far end
// of a pseudo-terminal closed) is a failure, though the tty itself reports it as an empty read.
long read(Handle handle, unsigned char* buf, std::size_t size);

// Writes all size bytes, waiting for room on the line until the monotonic clock (os::monotonicUs)
// reaches deadlineUs: size, or -1 on failure. When the deadline passes first (a far end that
// stopped reading), whatever is still queued for output is discarded, so that closing the port
// does not wait for it, and the result is -1. The fake can report a short count; callers must
// not assume size on success.
long write(Handle handle, const unsigned char* buf, std::size_t size, std::int64_t deadlineUs);

// Sleeps until input is available or the monotonic clock (os::monotonicUs) reaches deadlineUs:
// 1 input available or the line hung up (the next read reports it, so a vanished device ends a
// wait at once instead of at the deadline), 0 deadline passed, -1 failure.
int waitReadable(Handle handle, std::int64_t deadlineUs);

// Modem-line bits (TIOCM_* on Linux, MS_*_ON on Windows), or -1 when they cannot be read.
int modemLines(Handle handle);
#ifdef _WIN32
constexpr int kModemCts = 0x0010; // MS_CTS_ON
#else
constexpr int kModemCts = 0x020; // TIOCM_CTS
#endif

// Closes the handle, which releases exclusivity with it. Nothing else: no write, no flush, no
// setting, no unlock of its own. On Linux the flock belongs to the open file, which a child of
// fork() shares with its parent, and goes only with its last descriptor: so a forked child may
// close what it inherited without touching the parent's exchange or lock. Safe on noHandle()
// (does nothing).
void close(Handle handle);

} // namespace kinovex::port

#endif
