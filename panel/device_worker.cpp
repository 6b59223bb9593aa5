#include "device_worker.h"

#include <KinovexLib.h>

#include <algorithm>

namespace kinovex::panel {

DeviceOps libraryOps() {
    return DeviceOps{setUSB,    setUART,        setServo,       getServo,     setServos,
                     getServos, setConfigServo, getConfigServo, isNotInMotion};
}

namespace {

std::int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

constexpr std::chrono::milliseconds kRetryPeriod{1000};

} // namespace

DeviceWorker::DeviceWorker(DeviceOps ops, unsigned servos, Transport transport, unsigned comport,
                           std::chrono::milliseconds period)
    : ops_(ops), servoCount_(servos), period_(period), servoSlots_(servos), limitSlots_(servos) {
    snapshot_.servos.resize(servos);
    snapshot_.transport = transport;
    snapshot_.comport = comport;
}

DeviceWorker::~DeviceWorker() {
    stop();
}

void DeviceWorker::start() {
    if (snapshot_.transport == Transport::Usb) {
        ops_.setUSB();
    } else {
        ops_.setUART(static_cast<std::uint8_t>(snapshot_.comport));
    }
    readCycle(true);
    thread_ = std::thread([this] { loop(); });
}

void DeviceWorker::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    done_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

Snapshot DeviceWorker::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshot_;
}

std::uint64_t DeviceWorker::deviceCalls() const {
    return deviceCalls_.load();
}

std::uint64_t DeviceWorker::requestsMade() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nextTicket_;
}

std::uint8_t DeviceWorker::count(std::uint8_t code) {
    deviceCalls_.fetch_add(1);
    return code;
}

std::uint8_t DeviceWorker::queueWrite(Slot& slot, std::vector<std::uint8_t> values,
                                      std::unique_lock<std::mutex>& lock) {
    if (stopping_) {
        return kStopping;
    }
    const std::uint64_t ticket = ++nextTicket_;
    slot.pending = true;
    slot.ticket = ticket;
    slot.values = std::move(values);
    wake_.notify_one();
    done_.wait(lock, [&] { return stopping_ || slot.doneTicket >= ticket; });
    return slot.doneTicket >= ticket ? slot.doneCode : kStopping;
}

std::uint8_t DeviceWorker::setServo(unsigned nr, std::uint8_t angle, std::uint8_t speed) {
    std::unique_lock<std::mutex> lock(mutex_);
    return queueWrite(servoSlots_.at(nr), {angle, speed}, lock);
}

std::uint8_t DeviceWorker::setServos(const std::vector<std::uint8_t>& angles,
                                     const std::vector<std::uint8_t>& speeds) {
    std::vector<std::uint8_t> values(angles);
    values.insert(values.end(), speeds.begin(), speeds.end());
    std::unique_lock<std::mutex> lock(mutex_);
    return queueWrite(allSlot_, std::move(values), lock);
}

std::uint8_t DeviceWorker::setLimits(unsigned nr, std::uint8_t min, std::uint8_t max) {
    std::unique_lock<std::mutex> lock(mutex_);
    return queueWrite(limitSlots_.at(nr), {min, max}, lock);
}

void DeviceWorker::switchTransport(Transport transport, unsigned comport) {
    std::unique_lock<std::mutex> lock(mutex_);
    queueWrite(transportSlot_,
               {static_cast<std::uint8_t>(transport), static_cast<std::uint8_t>(comport)}, lock);
}

ServoReading DeviceWorker::readServo(unsigned nr) {
    auto job = std::make_shared<ReadJob>();
    job->nr = nr;
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) {
        return ServoReading{kStopping, {}};
    }
    job->ticket = ++nextTicket_;
    reads_.push_back(job);
    wake_.notify_one();
    done_.wait(lock, [&] { return stopping_ || job->done; });
    return job->done ? job->result : ServoReading{kStopping, {}};
}

// Takes the queued request with the oldest ticket, so that requests on different servos and
// kinds are carried out in the order they were made.
bool DeviceWorker::takeJob(Job& job) {
    Slot* oldest = nullptr;
    Kind kind = Kind::Servo;
    unsigned nr = 0;
    auto consider = [&](Slot& slot, Kind slotKind, unsigned slotNr) {
        if (slot.pending && (oldest == nullptr || slot.ticket < oldest->ticket)) {
            oldest = &slot;
            kind = slotKind;
            nr = slotNr;
        }
    };
    for (unsigned i = 0; i < servoCount_; ++i) {
        consider(servoSlots_[i], Kind::Servo, i);
        consider(limitSlots_[i], Kind::Limits, i);
    }
    consider(allSlot_, Kind::All, 0);
    consider(transportSlot_, Kind::Transport, 0);
    if (!reads_.empty() && (oldest == nullptr || reads_.front()->ticket < oldest->ticket)) {
        job = Job{Kind::Read, reads_.front()->nr, reads_.front()->ticket, {}, reads_.front()};
        reads_.pop_front();
        return true;
    }
    if (oldest == nullptr) {
        return false;
    }
    oldest->pending = false;
    job = Job{kind, nr, oldest->ticket, std::move(oldest->values), nullptr};
    return true;
}

void DeviceWorker::finish(Slot& slot, std::uint64_t ticket, std::uint8_t code) {
    slot.doneTicket = std::max(slot.doneTicket, ticket);
    slot.doneCode = code;
    done_.notify_all();
}

void DeviceWorker::runJob(Job& job) {
    std::uint8_t* v = job.values.data();
    switch (job.kind) {
    case Kind::Servo: {
        const std::uint8_t code =
            count(ops_.setServo(static_cast<std::uint8_t>(job.nr), v[0], v[1]));
        std::lock_guard<std::mutex> lock(mutex_);
        finish(servoSlots_[job.nr], job.ticket, code);
        break;
    }
    case Kind::Limits: {
        const std::uint8_t code =
            count(ops_.setConfigServo(static_cast<std::uint8_t>(job.nr), v[0], v[1]));
        std::lock_guard<std::mutex> lock(mutex_);
        if (code == SERVO_OK) {
            snapshot_.servos[job.nr].min = v[0];
            snapshot_.servos[job.nr].max = v[1];
        }
        finish(limitSlots_[job.nr], job.ticket, code);
        break;
    }
    case Kind::All: {
        const auto n = static_cast<std::uint8_t>(job.values.size() / 2);
        const std::uint8_t code = count(ops_.setServos(v, v + n, n));
        std::lock_guard<std::mutex> lock(mutex_);
        finish(allSlot_, job.ticket, code);
        break;
    }
    case Kind::Transport: {
        const auto transport = static_cast<Transport>(v[0]);
        if (transport == Transport::Usb) {
            ops_.setUSB();
        } else {
            ops_.setUART(v[1]);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            snapshot_.transport = transport;
            snapshot_.comport = v[1];
        }
        readCycle(true);
        std::lock_guard<std::mutex> lock(mutex_);
        finish(transportSlot_, job.ticket, SERVO_OK);
        break;
    }
    case Kind::Read: {
        ServoReading reading;
        const auto nr = static_cast<std::uint8_t>(job.nr);
        reading.code = count(ops_.getServo(nr, &reading.servo.angle, &reading.servo.speed));
        if (reading.code == SERVO_OK) {
            reading.code = count(ops_.getConfigServo(nr, &reading.servo.min, &reading.servo.max));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        job.read->result = reading;
        job.read->done = true;
        done_.notify_all();
        break;
    }
    }
}

// One read of the state the page shows: every target and speed and the at-rest flag, plus the
// limits of one servo in turn (all of them after a start, a switch or a failure), since limits
// change only when someone sets them. Stops at the first failure.
void DeviceWorker::readCycle(bool allLimits) {
    const auto n = static_cast<std::uint8_t>(servoCount_);
    std::vector<std::uint8_t> angles(n), speeds(n);
    std::uint8_t flag = 1;
    std::uint8_t code = count(ops_.getServos(angles.data(), speeds.data(), n));
    if (code == SERVO_OK) {
        code = count(ops_.isNotInMotion(&flag));
    }
    const bool all = allLimits || readAllLimits_;
    std::vector<std::uint8_t> mins(n), maxs(n);
    const unsigned first = all ? 0 : limitCursor_;
    const unsigned last = all ? servoCount_ : limitCursor_ + 1;
    for (unsigned i = first; code == SERVO_OK && i < last; ++i) {
        code = count(ops_.getConfigServo(static_cast<std::uint8_t>(i), &mins[i], &maxs[i]));
    }

    std::lock_guard<std::mutex> lock(mutex_);
    ++snapshot_.reads;
    snapshot_.code = code;
    readAllLimits_ = code != SERVO_OK;
    if (code != SERVO_OK) {
        return;
    }
    for (unsigned i = 0; i < servoCount_; ++i) {
        snapshot_.servos[i].angle = angles[i];
        snapshot_.servos[i].speed = speeds[i];
    }
    for (unsigned i = first; i < last; ++i) {
        snapshot_.servos[i].min = mins[i];
        snapshot_.servos[i].max = maxs[i];
    }
    limitCursor_ = all ? 0 : (limitCursor_ + 1) % servoCount_;
    snapshot_.atRest = flag != 0;
    snapshot_.updatedMs = wallClockMs();
}

// Read cycles keep their pace under a stream of writes: a due cycle goes before the next queued
// request, but each cycle lets one request through, so that requests move on when the cycles take
// longer than their period. After a failure the next cycle waits a second: an absent controller
// costs a whole discovery or reply time per call, and an absent serial port prints a line each
// time.
void DeviceWorker::loop() {
    using Clock = std::chrono::steady_clock;
    auto nextRead = Clock::now() + period_;
    bool owesRequest = false;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const bool due = Clock::now() >= nextRead;
        if (due && !owesRequest) {
            const auto begin = Clock::now();
            lock.unlock();
            readCycle(false);
            lock.lock();
            nextRead = snapshot_.code == SERVO_OK ? begin + period_ : Clock::now() + kRetryPeriod;
            owesRequest = true;
            continue;
        }
        owesRequest = false;
        Job job;
        if (takeJob(job)) {
            lock.unlock();
            runJob(job);
            lock.lock();
            continue;
        }
        if (!due) {
            wake_.wait_until(lock, nextRead);
        }
    }
    // Whatever is still queued is answered with kStopping by its waiting caller.
}

} // namespace kinovex::panel
