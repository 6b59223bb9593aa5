/*
 * Keeps waiting writes in a fixed array of slots and waiting reads in a deque, ordered against
 * each other by one shared ticket counter. take() hands out the waiting request with the lowest
 * ticket. A write's result goes back into its slot through finish(), where outcome() looks it up
 * by ticket; a read's result travels in its shared ServoRead.
 */
#include "request_queue.h"

#include <algorithm>
#include <stdexcept>

namespace kinovex::panel {

RequestQueue::RequestQueue(unsigned servos) : servos_(servos), slots_(2 * servos + 2) {}

// With 3 servos, targets use slots 0 to 2, limits 3 to 5, all targets 6 and the transport 7, so
// the limits of servo 1 land in slot 4. `nr` is ignored for the last two kinds.
std::size_t RequestQueue::slotOf(unsigned nr, const WriteRequest& value) const {
    if (std::holds_alternative<AllTargets>(value)) {
        return 2 * servos_;
    }
    if (std::holds_alternative<TransportChoice>(value)) {
        return 2 * servos_ + 1;
    }
    if (nr >= servos_) {
        throw std::out_of_range("no such servo");
    }
    return std::holds_alternative<ServoTarget>(value) ? nr : servos_ + nr;
}

Ticket RequestQueue::write(unsigned nr, WriteRequest value) {
    const std::size_t index = slotOf(nr, value);
    Slot& slot = slots_[index];
    slot.pending = true;
    // A replacing value takes a new ticket, so it queues behind requests made since the value it
    // replaced.
    slot.ticket = ++nextTicket_;
    slot.value = std::move(value);
    return Ticket{index, slot.ticket};
}

std::optional<std::uint8_t> RequestQueue::outcome(Ticket ticket) const {
    const Slot& slot = slots_[ticket.slot];
    // Tickets start at 1 and doneTicket at 0, so a slot not finished yet has no outcome. If ticket
    // 5 was replaced by 9, finishing 9 answers both.
    if (slot.doneTicket >= ticket.number) {
        return slot.doneCode;
    }
    return std::nullopt;
}

void RequestQueue::withdraw(Ticket ticket) {
    Slot& slot = slots_[ticket.slot];
    if (slot.pending && slot.ticket == ticket.number) {
        slot.pending = false;
    }
}

std::shared_ptr<ServoRead> RequestQueue::read(unsigned nr) {
    auto read = std::make_shared<ServoRead>();
    read->nr = nr;
    read->ticket = ++nextTicket_;
    reads_.push_back(read);
    return read;
}

void RequestQueue::withdraw(const std::shared_ptr<ServoRead>& read) {
    reads_.erase(std::remove(reads_.begin(), reads_.end(), read), reads_.end());
}

bool RequestQueue::take(DeviceJob& job) {
    const Slot* oldest = nullptr;
    for (const Slot& slot : slots_) {
        if (slot.pending && (oldest == nullptr || slot.ticket < oldest->ticket)) {
            oldest = &slot;
        }
    }
    // Reads are queued in ticket order, so only the front one can be the oldest.
    if (!reads_.empty() && (oldest == nullptr || reads_.front()->ticket < oldest->ticket)) {
        const std::shared_ptr<ServoRead> read = std::move(reads_.front());
        reads_.pop_front();
        job = DeviceJob{read->nr, read->ticket, read, 0};
        return true;
    }
    if (oldest == nullptr) {
        return false;
    }
    const auto index = static_cast<std::size_t>(oldest - slots_.data());
    Slot& slot = slots_[index];
    // Freed on taking, not on finishing, so a write made meanwhile waits in this slot for its own
    // turn.
    slot.pending = false;
    const auto nr = static_cast<unsigned>(index < 2 * servos_ ? index % servos_ : 0);
    job.nr = nr;
    job.ticket = slot.ticket;
    job.slot = index;
    std::visit([&job](auto& value) { job.request = std::move(value); }, slot.value);
    return true;
}

// For writes only: a read's job carries slot 0, which is servo 0's target slot.
void RequestQueue::finish(const DeviceJob& job, std::uint8_t code) {
    Slot& slot = slots_[job.slot];
    slot.doneTicket = std::max(slot.doneTicket, job.ticket);
    slot.doneCode = code;
}

bool RequestQueue::movesPending() const {
    return std::any_of(slots_.begin(), slots_.begin() + servos_,
                       [](const Slot& slot) { return slot.pending; }) ||
           slots_[2 * servos_].pending || slots_[2 * servos_ + 1].pending;
}

bool RequestQueue::transportPending() const {
    return slots_[2 * servos_ + 1].pending;
}

} // namespace kinovex::panel
