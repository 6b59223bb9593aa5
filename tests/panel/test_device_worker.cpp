// The device worker against a scripted device whose calls can be held at a gate: the order of
// queued requests, the collapse of a burst to its newest value, reads that never wait, deadlines,
// reading only while someone looks, stop between calls, a wrong servo count, the state log.
#include "advice.h"
#include "device_worker.h"

#include <KinovexLib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kinovex::panel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Deadline in(std::chrono::milliseconds ms) {
    return Clock::now() + ms;
}

// The scripted controller: every call is logged and may be held until the test opens the gate.
// With `servos` set it behaves as a controller with that many servos on the transport last
// selected, down to the way the library decodes a serial reply; otherwise every servo answers.
struct ScriptedDevice {
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = true;
    int held = 0; // calls waiting at the gate
    std::vector<std::string> calls;
    std::uint8_t code = SERVO_OK;
    std::uint8_t angle = 90;
    unsigned servos = 0;
    bool serial = false;
    std::uint8_t rawSpeed = 127; // what a controller with `servos` holds for every servo

    std::uint8_t call(const std::string& what) {
        std::unique_lock<std::mutex> lock(mutex);
        calls.push_back(what);
        ++held;
        changed.notify_all();
        changed.wait(lock, [&] { return gateOpen; });
        --held;
        return code;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = false;
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = true;
        changed.notify_all();
    }
    void waitUntilHeld() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return held > 0; });
    }
    std::vector<std::string> writes() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const std::string& c : calls) {
            if (c[0] == 's') {
                out.push_back(c);
            }
        }
        return out;
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    bool exists(unsigned nr) {
        std::lock_guard<std::mutex> lock(mutex);
        return servos == 0 || nr < servos;
    }

    // getServos of a controller with `servos` servos. Over USB a count above them is refused.
    // Over the serial line the reply holds all angles, then all raw speeds, whatever the count
    // asked, and the caller's count decides how it is decoded.
    std::uint8_t readAll(std::uint8_t* a, std::uint8_t* s, unsigned n) {
        const std::uint8_t result = call("getServos");
        std::lock_guard<std::mutex> lock(mutex);
        if (result != SERVO_OK) {
            return result;
        }
        if (servos == 0) {
            for (unsigned i = 0; i < n; ++i) {
                a[i] = angle;
                s[i] = 1;
            }
            return SERVO_OK;
        }
        if (!serial) {
            if (n > servos) {
                return SERVO_ERR_READ;
            }
            for (unsigned i = 0; i < n; ++i) {
                a[i] = angle;
                s[i] = static_cast<std::uint8_t>(254 - rawSpeed);
            }
            return SERVO_OK;
        }
        std::vector<std::uint8_t> fields(servos, angle);
        fields.insert(fields.end(), servos, rawSpeed);
        fields.resize(std::max<std::size_t>(fields.size(), 2 * n), 0);
        for (unsigned i = 0; i < n; ++i) {
            a[i] = fields[i];
            s[i] = static_cast<std::uint8_t>(254 - fields[n + i]);
        }
        return SERVO_OK;
    }
};

ScriptedDevice* device = nullptr;

std::string text(const char* name, int a, int b, int c) {
    return std::string(name) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
           std::to_string(c);
}

DeviceOps scriptedOps() {
    DeviceOps ops{};
    ops.setUSB = [] {
        std::lock_guard<std::mutex> lock(device->mutex);
        device->serial = false;
    };
    ops.setUART = [](std::uint8_t) {
        std::lock_guard<std::mutex> lock(device->mutex);
        device->serial = true;
    };
    ops.setServo = [](std::uint8_t nr, std::uint8_t a, std::uint8_t s) {
        return device->call(text("setServo", nr, a, s));
    };
    ops.getServo = [](std::uint8_t nr, std::uint8_t* a, std::uint8_t* s) {
        const std::uint8_t code = device->call("getServo " + std::to_string(nr));
        *a = device->angle;
        *s = 1;
        return code;
    };
    ops.setServos = [](std::uint8_t* a, std::uint8_t*, std::uint8_t n) {
        return device->call(text("setServos", n, a[0], 0));
    };
    ops.getServos = [](std::uint8_t* a, std::uint8_t* s, std::uint8_t n) {
        return device->readAll(a, s, n);
    };
    ops.setConfigServo = [](std::uint8_t nr, std::uint8_t lo, std::uint8_t hi) {
        return device->call(text("setConfigServo", nr, lo, hi));
    };
    ops.getConfigServo = [](std::uint8_t nr, std::uint8_t* lo, std::uint8_t* hi) {
        *lo = 0;
        *hi = 254;
        const std::uint8_t code = device->call("getConfigServo " + std::to_string(nr));
        return code == SERVO_OK && !device->exists(nr) ? std::uint8_t{SERVO_ERR_READ} : code;
    };
    ops.isNotInMotion = [](std::uint8_t* flag) {
        *flag = 1;
        return device->call("isNotInMotion");
    };
    return ops;
}

// No periodic reads and no pause during a test unless it asks for them.
constexpr WorkerTiming kNoTimers{std::chrono::hours(1), std::chrono::hours(1),
                                 std::chrono::hours(1)};

void waitForCalls(const DeviceWorker& worker, std::uint64_t calls) {
    const auto limit = in(10s);
    while (worker.deviceCalls() < calls && Clock::now() < limit) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(worker.deviceCalls(), calls);
}

class DeviceWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device = &scripted;
        worker.start();
        // The first cycle: the targets, the at-rest flag and the limits of all five servos.
        const Snapshot first = worker.look(in(10s));
        ASSERT_EQ(first.state, ReadState::Ok);
        waitForCalls(worker, 7);
    }
    void TearDown() override {
        scripted.open();
        worker.stop();
        device = nullptr;
    }

    // Starts `request` on a thread and returns once the worker has it.
    std::future<std::uint8_t> queue(std::function<std::uint8_t()> request) {
        const std::uint64_t before = worker.requestsMade();
        auto future = std::async(std::launch::async, std::move(request));
        while (worker.requestsMade() == before) {
            std::this_thread::sleep_for(1ms);
        }
        return future;
    }

    // Holds the worker inside one write to servo 0, so that what the test queues next waits.
    std::future<std::uint8_t> holdWorker() {
        scripted.close();
        auto first = queue([this] { return worker.setServo(0, 1, 1, in(60s)); });
        scripted.waitUntilHeld();
        return first;
    }

    ScriptedDevice scripted;
    DeviceWorker worker{scriptedOps(), 5,         Transport::Usb,           0,
                        logWords(),    kNoTimers, [](const std::string&) {}};
};

TEST_F(DeviceWorkerTest, BurstToOneServoCollapsesToTheNewestValueAndAllGetItsResult) {
    auto first = holdWorker();
    std::vector<std::future<std::uint8_t>> burst;
    for (int angle = 10; angle <= 100; angle += 10) {
        burst.push_back(queue([this, angle] {
            return worker.setServo(3, static_cast<std::uint8_t>(angle), 7, in(60s));
        }));
    }
    {
        std::lock_guard<std::mutex> lock(scripted.mutex);
        scripted.code = SERVO_ERR_WRITE; // the newest write fails, and every caller hears so
    }
    scripted.open();
    EXPECT_EQ(first.get(), SERVO_ERR_WRITE);
    for (auto& f : burst) {
        EXPECT_EQ(f.get(), SERVO_ERR_WRITE);
    }
    EXPECT_EQ(scripted.writes(), (std::vector<std::string>{"setServo 0 1 1", "setServo 3 100 7"}));
}

TEST_F(DeviceWorkerTest, QueuedRequestsRunInTheOrderOfTheirNewestValue) {
    auto first = holdWorker();
    auto a = queue([this] { return worker.setServo(2, 50, 5, in(60s)); });
    auto b = queue([this] { return worker.setLimits(2, 0, 40, in(60s)); });
    auto c = queue([this] { return worker.setServos({9, 9}, {9, 9}, in(60s)); });
    auto d = queue([this] { return worker.setServo(2, 60, 5, in(60s)); }); // replaces a
    auto e = queue([this] { return worker.setLimits(1, 10, 20, in(60s)); });
    scripted.open();
    for (auto* f : {&first, &a, &b, &c, &d, &e}) {
        EXPECT_EQ(f->get(), SERVO_OK);
    }
    EXPECT_EQ(scripted.writes(), (std::vector<std::string>{
                                     "setServo 0 1 1", "setConfigServo 2 0 40", "setServos 2 9 0",
                                     "setServo 2 60 5", "setConfigServo 1 10 20"}));
    // A limit the controller took shows in the state at once.
    EXPECT_EQ(worker.snapshot().servos[2].max, 40);
}

TEST_F(DeviceWorkerTest, StateIsReadWithoutWaitingForTheDevice) {
    auto first = holdWorker();
    auto read = std::async(std::launch::async, [this] { return worker.look(in(60s)); });
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "a read waited for the device";
    const Snapshot snap = read.get();
    EXPECT_EQ(snap.state, ReadState::Ok);
    EXPECT_EQ(snap.servos[4].angle, 90);
    EXPECT_TRUE(snap.servos[4].limitsKnown);
    EXPECT_EQ(snap.reads, 1U);
    scripted.open();
    EXPECT_EQ(first.get(), SERVO_OK);
}

TEST_F(DeviceWorkerTest, RequestsStillQueuedAtTheirDeadlineAreWithdrawn) {
    auto first = holdWorker();
    const auto began = Clock::now();
    EXPECT_EQ(worker.readServo(1, in(50ms)).code, kTimedOut);
    EXPECT_EQ(worker.setServo(2, 20, 2, in(50ms)), kTimedOut);
    EXPECT_EQ(worker.setLimits(3, 1, 2, in(50ms)), kTimedOut);
    // A switch that did not happen says so (PUT /api/transport then answers 504, not "ok").
    EXPECT_EQ(worker.switchTransport(Transport::Uart, 4, in(50ms)), kTimedOut);
    EXPECT_EQ(worker.snapshot().transport, Transport::Usb);
    EXPECT_LT(Clock::now() - began, 5s);
    // The held call itself times out for its caller, though it may still take effect.
    auto late = queue([this] { return worker.setServo(4, 4, 4, in(60s)); });
    scripted.open();
    EXPECT_EQ(first.get(), SERVO_OK);
    EXPECT_EQ(late.get(), SERVO_OK);
    EXPECT_EQ(scripted.writes(), (std::vector<std::string>{"setServo 0 1 1", "setServo 4 4 4"}));
    for (const std::string& call : scripted.takeCalls()) {
        EXPECT_NE(call, "getServo 1");
    }
}

TEST_F(DeviceWorkerTest, ReadNowAndTransportSwitchGoThroughTheQueue) {
    scripted.angle = 33;
    const ServoReading reading = worker.readServo(4, in(10s));
    EXPECT_EQ(reading.code, SERVO_OK);
    EXPECT_EQ(reading.servo.angle, 33);
    // A switch reads everything anew, the limits of every servo included, the highest first.
    scripted.takeCalls();
    {
        std::lock_guard<std::mutex> lock(scripted.mutex);
        scripted.code = SERVO_ERR_OPEN;
    }
    ASSERT_EQ(worker.switchTransport(Transport::Uart, 3, in(10s)), SERVO_OK);
    Snapshot snap = worker.look(in(10s));
    EXPECT_EQ(snap.transport, Transport::Uart);
    EXPECT_EQ(snap.comport, 3U);
    EXPECT_EQ(snap.state, ReadState::Lost);
    EXPECT_EQ(snap.code, SERVO_ERR_OPEN);
    EXPECT_EQ(snap.updatedMs, 0) << "no good read on this transport yet";
    const std::uint64_t before = worker.deviceCalls();
    {
        std::lock_guard<std::mutex> lock(scripted.mutex);
        scripted.code = SERVO_OK;
    }
    scripted.takeCalls();
    ASSERT_EQ(worker.switchTransport(Transport::Usb, 0, in(10s)), SERVO_OK);
    snap = worker.look(in(10s));
    waitForCalls(worker, before + 7);
    EXPECT_EQ(snap.state, ReadState::Ok);
    EXPECT_EQ(snap.servos[0].angle, 33);
    EXPECT_EQ(scripted.takeCalls(),
              (std::vector<std::string>{"getServos", "isNotInMotion", "getConfigServo 4",
                                        "getConfigServo 0", "getConfigServo 1", "getConfigServo 2",
                                        "getConfigServo 3"}));
}

TEST_F(DeviceWorkerTest, DuringASwitchNoValueOfTheOldTransportShowsUnderTheNewName) {
    {
        std::lock_guard<std::mutex> lock(scripted.mutex);
        scripted.servos = 5; // so that the serial reply has five servos' fields
    }
    scripted.close(); // the first read on the new transport stays at the controller
    ASSERT_EQ(worker.switchTransport(Transport::Uart, 2, in(10s)), SERVO_OK);
    scripted.waitUntilHeld();
    const Snapshot during = worker.look(in(30ms));
    EXPECT_EQ(during.transport, Transport::Uart);
    EXPECT_EQ(during.state, ReadState::Reading);
    EXPECT_EQ(during.updatedMs, 0);
    for (const ServoState& servo : during.servos) {
        EXPECT_EQ(servo.angle, 0);
        EXPECT_FALSE(servo.limitsKnown);
    }
    scripted.open();
    const Snapshot after = worker.look(in(10s));
    EXPECT_EQ(after.state, ReadState::Ok);
    EXPECT_EQ(after.servos[1].angle, 90);
    EXPECT_EQ(after.transport, Transport::Uart);
}

TEST_F(DeviceWorkerTest, StopAnswersWaitingRequestsAndRefusesNewOnes) {
    auto first = holdWorker();
    auto waiting = queue([this] { return worker.setServo(1, 5, 5, in(60s)); });
    auto reading = std::async(std::launch::async, [this] { return worker.readServo(1, in(60s)); });
    auto stopping = std::async(std::launch::async, [this] { worker.stop(); });
    EXPECT_EQ(waiting.get(), kStopping);
    EXPECT_EQ(reading.get().code, kStopping);
    scripted.open(); // lets the call in progress end, so that the worker can be joined
    stopping.get();
    EXPECT_EQ(worker.setServo(1, 5, 5, in(60s)), kStopping);
    EXPECT_EQ(worker.readServo(1, in(60s)).code, kStopping);
    first.get();
}

// A worker built by the test itself, with the timing and servo count it needs.
struct OwnWorker {
    explicit OwnWorker(ScriptedDevice& scripted, unsigned servos, Transport transport,
                       WorkerTiming timing = kNoTimers)
        : worker(scriptedOps(), servos, transport, 0, logWords(), timing,
                 [this](const std::string& line) {
                     std::lock_guard<std::mutex> lock(mutex);
                     lines.push_back(line);
                 }) {
        device = &scripted;
    }
    ~OwnWorker() {
        device->open();
        worker.stop();
        device = nullptr;
    }
    // The lines logged once there are at least `count` (or after a while).
    std::vector<std::string> log(std::size_t count = 0) {
        const auto limit = in(10s);
        std::unique_lock<std::mutex> lock(mutex);
        while (lines.size() < count && Clock::now() < limit) {
            lock.unlock();
            std::this_thread::sleep_for(1ms);
            lock.lock();
        }
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    DeviceWorker worker;
};

TEST(DeviceWorkerStop, EndsBetweenTwoCallsOfALongCycle) {
    ScriptedDevice scripted;
    scripted.close();
    OwnWorker own(scripted, 31, Transport::Uart);
    own.worker.start();
    scripted.waitUntilHeld(); // in the first call of a cycle of 33
    auto stopping = std::async(std::launch::async, [&] { own.worker.stop(); });
    // The stop has been asked for once new requests are refused.
    while (own.worker.setServo(0, 1, 1, in(1ms)) != kStopping) {
    }
    scripted.open();
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(scripted.takeCalls(), std::vector<std::string>{"getServos"});
}

TEST(DeviceWorkerStop, GivesUpOnACallThatDoesNotReturnByTheDeadline) {
    ScriptedDevice scripted;
    scripted.close();
    OwnWorker own(scripted, 2, Transport::Usb);
    own.worker.start();
    scripted.waitUntilHeld();
    const auto began = Clock::now();
    EXPECT_FALSE(own.worker.stop(in(100ms))) << "the call in progress cannot have ended";
    EXPECT_LT(Clock::now() - began, 5s);
    // Left to run, the thread ends once the call returns, and makes no other.
    scripted.open();
    EXPECT_TRUE(own.worker.stop(in(10s)));
    EXPECT_EQ(scripted.takeCalls(), std::vector<std::string>{"getServos"});
}

TEST(DeviceWorkerStop, JoinsAThreadThatEndsBeforeTheDeadline) {
    ScriptedDevice scripted;
    OwnWorker own(scripted, 2, Transport::Usb);
    own.worker.start();
    ASSERT_EQ(own.worker.look(in(10s)).state, ReadState::Ok);
    EXPECT_TRUE(own.worker.stop(in(10s)));
    EXPECT_EQ(own.worker.setServo(0, 1, 1, in(10s)), kStopping);
}

TEST(DeviceWorkerIdle, ReadsOnlyWhileSomeoneLooksAndTheFirstLookAfterwardsWaitsForAFreshRead) {
    ScriptedDevice scripted;
    OwnWorker own(scripted, 2, Transport::Usb, WorkerTiming{10ms, 10ms, 150ms});
    own.worker.start();
    ASSERT_EQ(own.worker.look(in(10s)).state, ReadState::Ok);
    // Nobody looks: the reads stop within the idle time and one cycle.
    std::this_thread::sleep_for(600ms);
    const std::uint64_t resting = own.worker.deviceCalls();
    const Snapshot idle = own.worker.snapshot();
    EXPECT_TRUE(idle.idle);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(own.worker.deviceCalls(), resting) << "the worker read while nobody looked";
    // The next look gets values read after it came.
    {
        std::lock_guard<std::mutex> lock(scripted.mutex);
        scripted.angle = 44;
    }
    const Snapshot fresh = own.worker.look(in(10s));
    EXPECT_FALSE(fresh.idle);
    EXPECT_GT(fresh.reads, idle.reads);
    EXPECT_EQ(fresh.servos[1].angle, 44);
    // A look that cannot wait gets the state as it is.
    EXPECT_EQ(own.worker.look(Clock::now()).state, ReadState::Ok);
}

TEST(DeviceWorkerLog, EachChangeOfTheControllersStateIsLoggedOnce) {
    ScriptedDevice scripted;
    scripted.code = SERVO_ERR_OPEN;
    OwnWorker own(scripted, 2, Transport::Usb, WorkerTiming{5ms, 5ms, std::chrono::hours(1)});
    own.worker.start();
    waitForCalls(own.worker, 5); // several failed cycles
    {
        std::lock_guard<std::mutex> lock(scripted.mutex);
        scripted.code = SERVO_OK;
    }
    const auto limit = in(10s);
    while (own.worker.snapshot().state != ReadState::Ok && Clock::now() < limit) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(own.worker.snapshot().state, ReadState::Ok);
    const std::uint64_t calls = own.worker.deviceCalls();
    waitForCalls(own.worker, calls + 6); // several good cycles
    EXPECT_EQ(own.log(2),
              (std::vector<std::string>{"controller lost over USB: controller not found: "
                                        "check that it is plugged in and that the udev rule "
                                        "70-kinovex.rules gives you access (install it, then "
                                        "replug the controller)",
                                        "controller back over USB"}));
}

struct CountCase {
    const char* name;
    Transport transport;
    unsigned configured;
    unsigned controller;
    std::uint8_t rawSpeed;
    ReadState state;
    Mismatch mismatch;
    unsigned servo;
};

class DeviceWorkerCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(DeviceWorkerCount, ValuesReadWithAWrongCountAreRefusedAndSaySo) {
    const CountCase& c = GetParam();
    ScriptedDevice scripted;
    scripted.servos = c.controller;
    scripted.rawSpeed = c.rawSpeed;
    OwnWorker own(scripted, c.configured, c.transport);
    own.worker.start();
    const Snapshot snap = own.worker.look(in(10s));
    EXPECT_EQ(snap.state, c.state);
    EXPECT_EQ(snap.mismatch, c.mismatch);
    if (c.state == ReadState::Ok) {
        for (const ServoState& servo : snap.servos) {
            EXPECT_EQ(servo.angle, 90);
            EXPECT_EQ(servo.speed, 254 - c.rawSpeed) << "a speed taken from the wrong field";
        }
        return;
    }
    EXPECT_EQ(snap.mismatchServo, c.servo);
    const DeviceProblem problem = readProblem(snap, c.configured);
    EXPECT_EQ(problem.name, "servo_count");
    EXPECT_NE(problem.message.find("the servo count may be wrong (the panel was started with "
                                   "--servos " +
                                   std::to_string(c.configured) + ")"),
              std::string::npos)
        << problem.message;
    EXPECT_EQ(problem.message.find("cable"), std::string::npos) << problem.message;
    const std::vector<std::string> lines = own.log(1);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("may be wrong"), std::string::npos);
}

const CountCase kCountCases[] = {
    {"SerialRight", Transport::Uart, 5, 5, 127, ReadState::Ok, Mismatch::None, 0},
    // Raw speed 0 (the fastest) ends the reply with zero fields, like a short one.
    {"SerialRightFastest", Transport::Uart, 5, 5, 0, ReadState::Ok, Mismatch::None, 0},
    {"SerialTooFew", Transport::Uart, 3, 5, 127, ReadState::CountMismatch, Mismatch::More, 5},
    {"SerialTooMany", Transport::Uart, 8, 5, 127, ReadState::CountMismatch, Mismatch::Fewer, 7},
    {"UsbRight", Transport::Usb, 5, 5, 127, ReadState::Ok, Mismatch::None, 0},
    // Over USB the controller answers the count it is asked: fewer servos read right.
    {"UsbTooFew", Transport::Usb, 3, 5, 127, ReadState::Ok, Mismatch::None, 0},
    {"UsbTooMany", Transport::Usb, 8, 5, 127, ReadState::CountMismatch, Mismatch::Fewer, 8},
};

INSTANTIATE_TEST_SUITE_P(Table, DeviceWorkerCount, ::testing::ValuesIn(kCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kinovex::panel
