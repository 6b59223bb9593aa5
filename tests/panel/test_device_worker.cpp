// The device worker against a scripted device whose calls can be held at a gate: the order of
// queued requests, the collapse of a burst to its newest value, reads that never wait, stop.
#include "device_worker.h"

#include <KinovexLib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kinovex::panel {
namespace {

using namespace std::chrono_literals;

// The scripted controller: every call is logged and may be held until the test opens the gate.
struct ScriptedDevice {
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = true;
    int held = 0; // calls waiting at the gate
    std::vector<std::string> calls;
    std::uint8_t code = SERVO_OK;
    std::uint8_t angle = 90;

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
};

ScriptedDevice* device = nullptr;

std::string text(const char* name, int a, int b, int c) {
    return std::string(name) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
           std::to_string(c);
}

DeviceOps scriptedOps() {
    DeviceOps ops{};
    ops.setUSB = [] {};
    ops.setUART = [](std::uint8_t) {};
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
        const std::uint8_t code = device->call("getServos");
        for (int i = 0; i < n && code == SERVO_OK; ++i) {
            a[i] = device->angle;
            s[i] = 1;
        }
        return code;
    };
    ops.setConfigServo = [](std::uint8_t nr, std::uint8_t lo, std::uint8_t hi) {
        return device->call(text("setConfigServo", nr, lo, hi));
    };
    ops.getConfigServo = [](std::uint8_t nr, std::uint8_t* lo, std::uint8_t* hi) {
        *lo = 0;
        *hi = 254;
        return device->call("getConfigServo " + std::to_string(nr));
    };
    ops.isNotInMotion = [](std::uint8_t* flag) {
        *flag = 1;
        return device->call("isNotInMotion");
    };
    return ops;
}

class DeviceWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        device = &scripted;
        // No periodic reads during a test: only the one that start() makes.
        worker.start();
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
        auto first = queue([this] { return worker.setServo(0, 1, 1); });
        scripted.waitUntilHeld();
        return first;
    }

    ScriptedDevice scripted;
    DeviceWorker worker{scriptedOps(), 5, Transport::Usb, 0, std::chrono::hours(1)};
};

TEST_F(DeviceWorkerTest, BurstToOneServoCollapsesToTheNewestValueAndAllGetItsResult) {
    auto first = holdWorker();
    std::vector<std::future<std::uint8_t>> burst;
    for (int angle = 10; angle <= 100; angle += 10) {
        burst.push_back(queue(
            [this, angle] { return worker.setServo(3, static_cast<std::uint8_t>(angle), 7); }));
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
    auto a = queue([this] { return worker.setServo(2, 50, 5); });
    auto b = queue([this] { return worker.setLimits(2, 0, 40); });
    auto c = queue([this] { return worker.setServos({9, 9}, {9, 9}); });
    auto d = queue([this] { return worker.setServo(2, 60, 5); }); // replaces a, after b and c
    auto e = queue([this] { return worker.setLimits(1, 10, 20); });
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
    auto read = std::async(std::launch::async, [this] { return worker.snapshot(); });
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "a read waited for the device";
    const Snapshot snap = read.get();
    EXPECT_EQ(snap.code, SERVO_OK);
    EXPECT_EQ(snap.servos[4].angle, 90);
    EXPECT_EQ(snap.reads, 1U);
    scripted.open();
    EXPECT_EQ(first.get(), SERVO_OK);
}

TEST_F(DeviceWorkerTest, ReadNowAndTransportSwitchGoThroughTheQueue) {
    scripted.angle = 33;
    const ServoReading reading = worker.readServo(4);
    EXPECT_EQ(reading.code, SERVO_OK);
    EXPECT_EQ(reading.servo.angle, 33);
    // A switch reads everything anew before it returns, the limits of every servo included.
    {
        std::lock_guard<std::mutex> lock(scripted.mutex);
        scripted.calls.clear();
        scripted.code = SERVO_ERR_OPEN;
    }
    worker.switchTransport(Transport::Uart, 3);
    Snapshot snap = worker.snapshot();
    EXPECT_EQ(snap.transport, Transport::Uart);
    EXPECT_EQ(snap.comport, 3U);
    EXPECT_EQ(snap.code, SERVO_ERR_OPEN);
    EXPECT_EQ(snap.servos[0].angle, 90) << "a failed read keeps the last state read";
    {
        std::lock_guard<std::mutex> lock(scripted.mutex);
        scripted.calls.clear();
        scripted.code = SERVO_OK;
    }
    worker.switchTransport(Transport::Usb, 0);
    snap = worker.snapshot();
    EXPECT_EQ(snap.code, SERVO_OK);
    EXPECT_EQ(snap.servos[0].angle, 33);
    std::lock_guard<std::mutex> lock(scripted.mutex);
    EXPECT_EQ(scripted.calls,
              (std::vector<std::string>{"getServos", "isNotInMotion", "getConfigServo 0",
                                        "getConfigServo 1", "getConfigServo 2", "getConfigServo 3",
                                        "getConfigServo 4"}));
}

TEST_F(DeviceWorkerTest, StopAnswersWaitingRequestsAndRefusesNewOnes) {
    auto first = holdWorker();
    auto waiting = queue([this] { return worker.setServo(1, 5, 5); });
    auto reading = std::async(std::launch::async, [this] { return worker.readServo(1).code; });
    auto stopping = std::async(std::launch::async, [this] { worker.stop(); });
    EXPECT_EQ(waiting.get(), kStopping);
    EXPECT_EQ(reading.get(), kStopping);
    scripted.open(); // lets the call in progress end, so that the worker can be joined
    stopping.get();
    EXPECT_EQ(worker.setServo(1, 5, 5), kStopping);
    EXPECT_EQ(worker.readServo(1).code, kStopping);
    first.get();
}

} // namespace
} // namespace kinovex::panel
