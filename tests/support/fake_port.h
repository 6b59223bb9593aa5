#ifndef KINOVEX_TESTS_FAKE_PORT_H
#define KINOVEX_TESTS_FAKE_PORT_H

// A scripted stand-in for the serial port layer (the kinovex::port functions of
// library/serial/port_layer.h). Link kinovex_fake_port instead of kinovex_port_posix to reach
// the faults a pseudo-terminal cannot produce: a short or failing write, a failing read, a port
// that refuses its settings.
//
// Model: open() hands out handles 3, 4, 5, ... (never reused within a test). A name that is
// already open is busy: open() fails for it, as the real layer's exclusive open does.
// Input is a queue of read steps; read() takes bytes from the front step (at most the size asked
// for, so a step is a chunk that may take several reads), and an empty queue reads as "nothing
// has arrived" (0). waitReadable() returns 1 at once when a step is queued, and otherwise moves
// the fake clock (fake_clock.h) to the deadline and returns 0, without waiting.
// Writes take scripted results in order; with none left a write accepts every byte.
// Every call is recorded; a call on a handle that is not open counts as a bad use.
//
// Not thread-safe; every test starts with fakeport::reset().

#include "serial/port_layer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fakeport {

using Bytes = std::vector<std::uint8_t>;

enum class Op { Open, SetLine, SetReadReturnsAtOnce, Read, Write, WaitReadable, ModemLines, Close };

struct Call {
    Op op;
    int handle = -1;                  // -1 for open
    std::string deviceName;           // open only
    std::size_t size = 0;             // read and write: the count asked for
    Bytes data;                       // write: the bytes handed in
    kinovex::port::LineSettings line; // setLine only
    std::int64_t deadlineUs = 0;      // write only: the deadline handed in
    std::int64_t atUs = 0;            // write only: the monotonic time of the call
};

// Forgets every script, record and handle; restores the defaults (everything succeeds, no
// input, modem lines unreadable).
void reset();

// The next open() calls fail (true) or succeed (false, the default).
void setOpenFails(bool fails);
void setSetLineFails(bool fails);
void setReadReturnsAtOnceFails(bool fails);

// Queues bytes that have arrived (one chunk), or a read that fails with -1.
void queueInput(const Bytes& chunk);
void queueInput(const std::string& chunk);
void queueReadFailure();

// Queues the result of the next write: a count below the size asked for (a short write, clamped
// to the size) or -1. Accepted bytes are appended to written().
void queueWriteResult(long result);

// What modemLines() returns (-1 by default: cannot be read).
void setModemLines(int bits);

const std::vector<Call>& calls();
// Number of recorded calls of one kind.
int count(Op op);
// Every byte the writes accepted, in order.
const Bytes& written();
// Handles open right now, and calls made on a handle that was not open (double close, a
// handle of 0 or -1 handed to read or write, ...).
int openHandles();
int badHandleUses();

} // namespace fakeport

#endif
