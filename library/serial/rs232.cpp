#include "serial/rs232.h"

#include "library_lock.h"

#include "os_clock.h"
#include "serial/port_layer.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace port = kinovex::port;

char comports[RS232_PORTNR][10] = {"\\\\.\\COM1",  "\\\\.\\COM2",  "\\\\.\\COM3",  "\\\\.\\COM4",
                                   "\\\\.\\COM5",  "\\\\.\\COM6",  "\\\\.\\COM7",  "\\\\.\\COM8",
                                   "\\\\.\\COM9",  "\\\\.\\COM10", "\\\\.\\COM11", "\\\\.\\COM12",
                                   "\\\\.\\COM13", "\\\\.\\COM14", "\\\\.\\COM15", "\\\\.\\COM16"};
port::Handle Cport[RS232_PORTNR];
char baudr[64];

namespace {

struct RateSettings {
    int baud;
    const char* settings;
};

// The only rates an open accepts, each with the settings string it leaves in baudr.
constexpr std::array<RateSettings, 13> kRates{{
    {110, "baud=110 data=8 parity=N stop=1"},
    {300, "baud=300 data=8 parity=N stop=1"},
    {600, "baud=600 data=8 parity=N stop=1"},
    {1200, "baud=1200 data=8 parity=N stop=1"},
    {2400, "baud=2400 data=8 parity=N stop=1"},
    {4800, "baud=4800 data=8 parity=N stop=1"},
    {9600, "baud=9600 data=8 parity=N stop=1"},
    {19200, "baud=19200 data=8 parity=N stop=1"},
    {38400, "baud=38400 data=8 parity=N stop=1"},
    {57600, "baud=57600 data=8 parity=N stop=1"},
    {115200, "baud=115200 data=8 parity=N stop=1"},
    {128000, "baud=128000 data=8 parity=N stop=1"},
    {256000, "baud=256000 data=8 parity=N stop=1"},
}};

// Every row's string says its own rate and 8N1, the settings an open applies (openLine below),
// and fits baudr with its NUL: the string is what a caller reads back, not what the open parses.
constexpr bool rowSaysItsRate(const RateSettings& r) {
    constexpr std::string_view prefix = "baud=";
    constexpr std::string_view suffix = " data=8 parity=N stop=1";
    const std::string_view text(r.settings);
    if (text.size() >= sizeof baudr || text.substr(0, prefix.size()) != prefix ||
        text.size() < prefix.size() + suffix.size() ||
        text.substr(text.size() - suffix.size()) != suffix) {
        return false;
    }
    long rate = 0;
    for (const char c : text.substr(prefix.size(), text.size() - prefix.size() - suffix.size())) {
        if (c < '0' || c > '9') {
            return false;
        }
        rate = rate * 10 + (c - '0');
    }
    return rate == r.baud;
}
constexpr bool everyRowSaysItsRate() {
    for (const RateSettings& r : kRates) {
        if (!rowSaysItsRate(r)) {
            return false;
        }
    }
    return true;
}
static_assert(everyRowSaysItsRate(), "a settings string must name its rate, 8N1, and fit baudr");

// The line settings of a row: its rate, 8 data bits, no parity, 1 stop bit.
port::LineSettings openLine(const RateSettings& r) {
    port::LineSettings line;
    line.baud = r.baud;
    line.dataBits = 8;
    line.parity = port::Parity::None;
    line.stopBits = 1;
    return line;
}

// A single read never asks for more than this.
constexpr int kMaxRead = 4096;

// A write may take the time its bytes need on the line, plus this margin (the same the
// controller has for its reply), before it fails.
constexpr std::int64_t kWriteMarginUs = 1000 * 1000;

// Line settings of each open port, for the write limit.
std::array<port::LineSettings, RS232_PORTNR> lineOf;

bool validIndex(int comport_number) {
    return comport_number >= 0 && comport_number < RS232_PORTNR;
}

// Entries hold 0 before the first open and noHandle() once no port is open; the port layer never
// hands out either for an open port, so anything else is a port we opened.
bool holdsPort(int comport_number) {
    return validIndex(comport_number) && port::isOpenHandle(Cport[comport_number]);
}

// When a write of size bytes on the port must be done: the time they take on the line (a start
// bit, the data bits, the parity bit and the stop bits each) plus the margin.
std::int64_t writeDeadline(int comport_number, int size) {
    const port::LineSettings& line = lineOf[static_cast<std::size_t>(comport_number)];
    const std::int64_t bitsPerByte =
        1 + line.dataBits + (line.parity == port::Parity::None ? 0 : 1) + line.stopBits;
    const std::int64_t baud = line.baud > 0 ? line.baud : 1;
    return kinovex::os::monotonicUs() + (size * bitsPerByte * 1000000 + baud - 1) / baud +
           kWriteMarginUs;
}

// A configuration step failed: report it and leave the entry holding no port.
int abandonOpen(int comport_number, const char* message) {
    std::printf("%s", message);
    port::close(Cport[comport_number]);
    Cport[comport_number] = port::noHandle();
    return 1;
}

} // namespace

namespace kinovex::rs232 {

int OpenComport(int comport_number, int baudrate) {
    if (!validIndex(comport_number)) {
        std::printf("illegal comport number\n");
        return 1;
    }
    const RateSettings* rate = nullptr;
    for (const RateSettings& r : kRates) {
        if (r.baud == baudrate) {
            rate = &r;
        }
    }
    if (rate == nullptr) {
        std::printf("invalid baudrate\n");
        return 1;
    }
    std::strcpy(baudr, rate->settings);

    // Reopening an index that is still open: release the old port first, or its descriptor
    // would leak and its lock would refuse this very open.
    if (holdsPort(comport_number)) {
        port::close(Cport[comport_number]);
    }
    Cport[comport_number] = port::open(comports[comport_number]);
    if (!port::isOpenHandle(Cport[comport_number])) {
        Cport[comport_number] = port::noHandle();
        std::printf("unable to open comport\n");
        return 1;
    }

    const port::LineSettings line = openLine(*rate);
    lineOf[static_cast<std::size_t>(comport_number)] = line;
    if (!port::setLine(Cport[comport_number], line)) {
        return abandonOpen(comport_number, "unable to set comport cfg settings\n");
    }
    if (!port::setReadReturnsAtOnce(Cport[comport_number])) {
        return abandonOpen(comport_number, "unable to set comport time-out settings\n");
    }
    return 0;
}

int PollComport(int comport_number, unsigned char* buf, int size) {
    if (!holdsPort(comport_number) || (buf == nullptr && size > 0)) {
        return -1;
    }
    if (size <= 0) {
        return 0;
    }
    if (size > kMaxRead) {
        size = kMaxRead;
    }
    return static_cast<int>(port::read(Cport[comport_number], buf, static_cast<std::size_t>(size)));
}

int PollComportMs(int comport_number, unsigned char* buf, int size, int ms) {
    if (!holdsPort(comport_number) || buf == nullptr || size < 1) {
        return 1;
    }
    std::unique_ptr<unsigned char[]> tempbuff(new (std::nothrow) unsigned char[size]());
    if (!tempbuff) {
        return 1;
    }
    const std::int64_t limitUs = static_cast<std::int64_t>(ms) * 1000;
    const std::int64_t start = kinovex::os::monotonicUs();
    // The limit is passed once more than ms have gone by; wake just after that point.
    const std::int64_t deadline = start + limitUs + 1;

    // One byte per read, so that whatever follows the newline stays queued in the port.
    int i = 0;
    for (;;) {
        int got = PollComport(comport_number, &tempbuff[i], 1);
        if (got < 0) {
            return 1;
        }
        // Checked after the read: a byte that arrives after the limit does not count.
        if (kinovex::os::monotonicUs() - start > limitUs) {
            return 1;
        }
        if (got == 0) {
            if (port::waitReadable(Cport[comport_number], deadline) < 0) {
                return 1;
            }
            continue;
        }
        if (tempbuff[i] == '\n') {
            break;
        }
        if (++i == size) {
            break;
        }
    }
    std::memcpy(buf, tempbuff.get(), static_cast<std::size_t>(size));
    return 0;
}

int SendByte(int comport_number, unsigned char byte) {
    if (!holdsPort(comport_number)) {
        return 1;
    }
    return port::write(Cport[comport_number], &byte, 1, writeDeadline(comport_number, 1)) == 1 ? 0
                                                                                               : 1;
}

int SendBuf(int comport_number, unsigned char* buf, int size) {
    if (!holdsPort(comport_number) || size < 0 || (buf == nullptr && size > 0)) {
        return -1;
    }
    if (size == 0) {
        return 0;
    }
    return static_cast<int>(port::write(Cport[comport_number], buf, static_cast<std::size_t>(size),
                                        writeDeadline(comport_number, size)));
}

void CloseComport(int comport_number) {
    if (!holdsPort(comport_number)) {
        return;
    }
    port::close(Cport[comport_number]);
    Cport[comport_number] = port::noHandle();
}

int IsCTSEnabled(int comport_number) {
    if (!holdsPort(comport_number)) {
        return 0;
    }
    int lines = port::modemLines(Cport[comport_number]);
    return lines >= 0 && (lines & port::kModemCts) != 0 ? 1 : 0;
}

void cprintf(int comport_number, const char* text) {
    if (text == nullptr) {
        return;
    }
    for (const char* c = text; *c != '\0'; ++c) {
        SendByte(comport_number, static_cast<unsigned char>(*c));
    }
}

void dropPortsInForkedChild() {
    for (port::Handle& entry : Cport) {
        if (port::isOpenHandle(entry)) {
            port::close(entry);
            entry = port::noHandle();
        }
    }
}

} // namespace kinovex::rs232

// The lock's hook in a forked child (library_lock.h): the ports a caller of the driver's
// functions left open share the parent's open file and its flock, and a child that kept them
// would keep the parent's lock on the port after the parent closed it.
void kinovex::afterForkInChild() {
    rs232::dropPortsInForkedChild();
}
