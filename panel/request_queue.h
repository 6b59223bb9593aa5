// The requests waiting for the device worker. Writes wait in one slot per servo and kind, so a
// burst collapses to its newest value; reads of one servo wait in order. Every request has a
// ticket, and the oldest goes first, so that requests on different servos and kinds are carried
// out in the order they were made. Not locked by itself: the worker holds its mutex around every
// call, from the callers' threads and its own.
#ifndef KINOVEX_PANEL_REQUEST_QUEUE_H
#define KINOVEX_PANEL_REQUEST_QUEUE_H

#include "transport.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kinovex::panel {

struct ServoState {
    std::uint8_t angle = 0;
    std::uint8_t speed = 0;
    std::uint8_t min = 0;
    std::uint8_t max = 254;
    bool limitsKnown = false; // min and max have been read (or set) on this transport
};

struct ServoReading {
    std::uint8_t code = 0;
    ServoState servo;
};

// What a request carries, one type per kind.
struct ServoTarget {
    std::uint8_t angle, speed;
};
struct ServoLimits {
    std::uint8_t min, max;
};
struct AllTargets {
    std::vector<std::uint8_t> angles, speeds;
};
struct TransportChoice {
    Transport transport;
    unsigned comport;
};
// A read of one servo: the worker fills in the result, its caller waits for `done`.
struct ServoRead {
    unsigned nr = 0;
    std::uint64_t ticket = 0;
    bool done = false;
    ServoReading result;
};

using WriteRequest = std::variant<ServoTarget, ServoLimits, AllTargets, TransportChoice>;

// A request taken for the device: its servo (of a ServoTarget, ServoLimits or read), its ticket
// and what it carries.
struct DeviceJob {
    unsigned nr = 0;
    std::uint64_t ticket = 0;
    std::variant<ServoTarget, ServoLimits, AllTargets, TransportChoice, std::shared_ptr<ServoRead>>
        request;
    std::size_t slot = 0; // of a write
};

// A write's place in the queue.
struct Ticket {
    std::size_t slot;
    std::uint64_t number;
};

class RequestQueue {
  public:
    explicit RequestQueue(unsigned servos);

    // Puts a write in its slot (its kind's, and servo `nr`'s for a target or limits), replacing
    // a value still waiting there, whose caller then gets the result of this one. `nr` must be
    // below the servo count (std::out_of_range otherwise).
    Ticket write(unsigned nr, WriteRequest value);
    // The code of the call that carried the write out, or a newer one of its slot; none yet.
    std::optional<std::uint8_t> outcome(Ticket ticket) const;
    // A write still waiting at its caller's deadline leaves the queue, unless a newer value has
    // taken its place (whose caller still waits for it).
    void withdraw(Ticket ticket);

    // A read of servo `nr`, behind everything queued before it.
    std::shared_ptr<ServoRead> read(unsigned nr);
    // A read not taken yet leaves the queue; a taken one is filled in for nobody.
    void withdraw(const std::shared_ptr<ServoRead>& read);

    // Takes the request with the oldest ticket; false when none waits.
    bool take(DeviceJob& job);
    // A taken write was carried out with `code`.
    void finish(const DeviceJob& job, std::uint8_t code);

    // A write of targets or of the transport waits: what moves servos, or makes the current
    // values meaningless.
    bool movesPending() const;
    bool transportPending() const;
    // Requests made so far (tickets handed out).
    std::uint64_t made() const { return nextTicket_; }

  private:
    struct Slot {
        bool pending = false;
        std::uint64_t ticket = 0;
        WriteRequest value;
        std::uint64_t doneTicket = 0;
        std::uint8_t doneCode = 0;
    };
    std::size_t slotOf(unsigned nr, const WriteRequest& value) const;

    const unsigned servos_;
    std::uint64_t nextTicket_ = 0;
    // The servos' targets, then their limits, then all targets, then the transport.
    std::vector<Slot> slots_;
    std::deque<std::shared_ptr<ServoRead>> reads_;
};

} // namespace kinovex::panel

#endif
