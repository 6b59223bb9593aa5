/*
 * Implements the port functions over one in-memory State instead of a device, so a test scripts
 * results beforehand and inspects the calls afterwards. The fakeport setters fill the State; each
 * port function converts its handle, logs the call through record(), checks that the handle is
 * open, and then consults the script. Reads drain the input queue, writes drain the result queue,
 * and a wait with no input moves the fake clock. Everything is process-wide, so scripts and
 * records carry over until reset() replaces them.
 */
#include "fake_port.h"

#include "fake_clock.h"
#include "os_clock.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

namespace {

// One entry of the input queue: either a failure, whose bytes are not looked at, or a chunk that
// shrinks from the front as reads consume it.
struct ReadStep {
    bool fails = false;
    fakeport::Bytes bytes;
};

struct State {
    bool openFails = false;
    bool setLineFails = false;
    bool readReturnsAtOnceFails = false;
    int modemLines = -1;
    int nextHandle = kinovex::port::kFirstHandle;
    std::map<int, std::string> open; // handle -> device name
    std::deque<ReadStep> input;
    std::deque<long> writeResults;
    std::vector<fakeport::Call> calls;
    fakeport::Bytes written;
    int badUses = 0;
};

// A function-local static is built on first use, so setters and port functions share one instance
// whichever runs first.
State& state() {
    static State s;
    return s;
}

// Appends the call with neutral fields and returns a reference for the caller to fill in. The
// reference points into the calls vector, so it must be used before the next record() can
// reallocate it. Open is exempt from the bad-use count because it has no handle yet.
fakeport::Call& record(fakeport::Op op, int handle) {
    State& s = state();
    s.calls.push_back(fakeport::Call{op, handle, {}, 0, {}, {}, 0, 0});
    if (op != fakeport::Op::Open && s.open.count(handle) == 0) {
        ++s.badUses;
    }
    return s.calls.back();
}

bool isOpen(int handle) {
    return state().open.count(handle) != 0;
}

// The model numbers its handles; the layer hands them out as the platform's handle type.
kinovex::port::Handle toHandle(int handle) {
#ifdef _WIN32
    return handle < 0 ? kinovex::port::noHandle()
                      : reinterpret_cast<kinovex::port::Handle>(static_cast<std::intptr_t>(handle));
#else
    return handle;
#endif
}
int fromHandle(kinovex::port::Handle handle) {
#ifdef _WIN32
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
#else
    return handle;
#endif
}

} // namespace

namespace fakeport {

void reset() {
    // Assigning a fresh State also restarts the handle numbering, so handles are unique only
    // between two resets.
    state() = State{};
    fakeclock::reset();
}
void setOpenFails(bool fails) {
    state().openFails = fails;
}
void setSetLineFails(bool fails) {
    state().setLineFails = fails;
}
void setReadReturnsAtOnceFails(bool fails) {
    state().readReturnsAtOnceFails = fails;
}
void queueInput(const Bytes& chunk) {
    state().input.push_back(ReadStep{false, chunk});
}
void queueInput(const std::string& chunk) {
    queueInput(Bytes(chunk.begin(), chunk.end()));
}
void queueReadFailure() {
    // A failure waits its turn behind earlier chunks: with "ab" queued first, a read of two or
    // more bytes returns 2 and the next one returns -1.
    state().input.push_back(ReadStep{true, {}});
}
void queueWriteResult(long result) {
    state().writeResults.push_back(result);
}
void setModemLines(int bits) {
    state().modemLines = bits;
}
const std::vector<Call>& calls() {
    return state().calls;
}
int count(Op op) {
    const auto& c = state().calls;
    return static_cast<int>(
        std::count_if(c.begin(), c.end(), [op](const Call& call) { return call.op == op; }));
}
const Bytes& written() {
    return state().written;
}
int openHandles() {
    return static_cast<int>(state().open.size());
}
int badHandleUses() {
    return state().badUses;
}

} // namespace fakeport

namespace kinovex::port {

Handle open(const char* deviceName) {
    State& s = state();
    std::string name = deviceName != nullptr ? deviceName : "";
    // Logged before any check, so a refused open still shows up in calls(). A null name is treated
    // as the empty name.
    record(fakeport::Op::Open, -1).deviceName = name;
    if (s.openFails) {
        return noHandle();
    }
    // The map is keyed by handle, so finding a busy name takes a scan of the values. A refused
    // open uses up no handle number.
    for (const auto& entry : s.open) {
        if (entry.second == name) {
            return noHandle(); // busy
        }
    }
    int handle = s.nextHandle++;
    s.open[handle] = name;
    return toHandle(handle);
}

bool setLine(Handle layerHandle, const LineSettings& settings) {
    const int handle = fromHandle(layerHandle);
    // The settings are stored even when the call then reports failure, so a test can check what
    // was asked for.
    record(fakeport::Op::SetLine, handle).line = settings;
    return isOpen(handle) && !state().setLineFails;
}

bool setReadReturnsAtOnce(Handle layerHandle) {
    const int handle = fromHandle(layerHandle);
    record(fakeport::Op::SetReadReturnsAtOnce, handle);
    return isOpen(handle) && !state().readReturnsAtOnceFails;
}

long read(Handle layerHandle, unsigned char* buf, std::size_t size) {
    const int handle = fromHandle(layerHandle);
    State& s = state();
    record(fakeport::Op::Read, handle).size = size;
    if (!isOpen(handle)) {
        return -1;
    }
    // A read of size 0 leaves the queue alone, even when a failure is at its front.
    if (s.input.empty() || size == 0) {
        return 0;
    }
    ReadStep& step = s.input.front();
    if (step.fails) {
        s.input.pop_front();
        return -1;
    }
    std::size_t n = std::min(size, step.bytes.size());
    if (n > 0) { // an empty chunk has no data() to copy from
        std::memcpy(buf, step.bytes.data(), n);
    }
    // Drops what was delivered and keeps the rest in front: a 5-byte chunk read with size 3
    // returns 3, then 2, and is then popped. An empty chunk is popped at once and reads as 0.
    step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<long>(n));
    if (step.bytes.empty()) {
        s.input.pop_front();
    }
    return static_cast<long>(n);
}

long write(Handle layerHandle, const unsigned char* buf, std::size_t size,
           std::int64_t deadlineUs) {
    const int handle = fromHandle(layerHandle);
    State& s = state();
    fakeport::Call& call = record(fakeport::Op::Write, handle);
    call.size = size;
    call.deadlineUs = deadlineUs;
    call.atUs = os::monotonicUs();
    call.data.assign(buf, buf + size);
    // A write on a handle that is not open leaves the scripted results queued for a later valid
    // write.
    if (!isOpen(handle)) {
        return -1;
    }
    long result = static_cast<long>(size);
    if (!s.writeResults.empty()) {
        // With size 5, a queued 3 accepts the first three bytes, a queued 9 is cut to 5, and a
        // queued -1 stays -1 and adds nothing to written().
        result = std::min(s.writeResults.front(), result);
        s.writeResults.pop_front();
    }
    if (result > 0) {
        s.written.insert(s.written.end(), buf, buf + result);
    }
    return result;
}

int waitReadable(Handle layerHandle, std::int64_t deadlineUs) {
    const int handle = fromHandle(layerHandle);
    record(fakeport::Op::WaitReadable, handle);
    if (!isOpen(handle)) {
        return -1;
    }
    // A queued failure counts as readable too: the wait returns 1 and the read that follows
    // delivers the -1.
    if (!state().input.empty()) {
        return 1;
    }
    // Nothing will arrive: skip to the deadline instead of waiting for it.
    fakeclock::advanceUs(deadlineUs - os::monotonicUs());
    return 0;
}

int modemLines(Handle layerHandle) {
    const int handle = fromHandle(layerHandle);
    record(fakeport::Op::ModemLines, handle);
    return isOpen(handle) ? state().modemLines : -1;
}

void close(Handle layerHandle) {
    const int handle = fromHandle(layerHandle);
    // Returns before record(), so closing -1 appears neither in calls() nor among the bad uses.
    if (handle == -1) {
        return; // documented as harmless
    }
    // Must come before the erase: record() looks the handle up, and a valid close would otherwise
    // count as a bad use. A second close of the same handle does count.
    record(fakeport::Op::Close, handle);
    state().open.erase(handle);
}

} // namespace kinovex::port
