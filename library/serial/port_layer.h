#ifndef KINOVEX_PORT_LAYER_H
#define KINOVEX_PORT_LAYER_H

// The only door from the serial driver to the operating system. port_posix.cpp implements it with
// termios; tests link a scripted fake instead to produce faults a pseudo-terminal cannot.
// Handles are plain integers: >= kFirstHandle for an open port, -1 for none. No handle is ever 0,
// 1 or 2, so the driver's port table can keep 0 for "never opened" and never confuse an entry
// with standard input or output.
//
// Not thread-safe per handle: one caller per handle at a time.

#include <cstddef>
#include <cstdint>

namespace kinovex::port {

constexpr int kFirstHandle = 3;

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
// -1 when the device is absent or busy; leaves nothing open on failure.
int open(const char* deviceName);

// Raw 8-bit line with the given framing and rate, CLOCAL|CREAD, no flow control. false when the
// port refuses the settings.
bool setLine(int handle, const LineSettings& settings);

// Reads return at once with whatever has arrived (VMIN = VTIME = 0). false on failure.
bool setReadReturnsAtOnce(int handle);

// Reads what has already arrived, at most size bytes, without waiting: the count (0 when
// nothing is there), or -1 on failure. A line that hung up (the device vanished, the far end
// of a pseudo-terminal closed) is a failure, though the tty itself reports it as an empty read.
long read(int handle, unsigned char* buf, std::size_t size);

// Writes all size bytes, waiting for room on the line until the monotonic clock (os::monotonicUs)
// reaches deadlineUs: size, or -1 on failure. When the deadline passes first (a far end that
// stopped reading), whatever is still queued for output is discarded, so that closing the port
// does not wait for it, and the result is -1. The fake can report a short count; callers must
// not assume size on success.
long write(int handle, const unsigned char* buf, std::size_t size, std::int64_t deadlineUs);

// Sleeps until input is available or the monotonic clock (os::monotonicUs) reaches deadlineUs:
// 1 input available or the line hung up (the next read reports it, so a vanished device ends a
// wait at once instead of at the deadline), 0 deadline passed, -1 failure.
int waitReadable(int handle, std::int64_t deadlineUs);

// Modem-line bits (TIOCM_*), or -1 when they cannot be read.
int modemLines(int handle);
constexpr int kModemCts = 0x020; // TIOCM_CTS

// Releases exclusivity and closes. Safe on -1 (does nothing).
void close(int handle);

} // namespace kinovex::port

#endif
