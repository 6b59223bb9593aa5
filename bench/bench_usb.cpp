// One USB operation through the real libusb 0.1 against the emulated controller: init, rescan,
// open, string reads, one vendor transfer, close. Runs as the child of kinovex-sim usb.
#include "KinovexLib.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

namespace {

void BM_UsbSetServo(benchmark::State& state) {
    if (std::getenv("UMOCKDEV_DIR") == nullptr) {
        state.SkipWithError("run as the child of kinovex-sim usb");
        return;
    }
    setUSB();
    for (auto _ : state) {
        if (setServo(2, 120, 10) != SERVO_OK) {
            state.SkipWithError("operation failed");
        }
    }
}
BENCHMARK(BM_UsbSetServo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UsbGetServos(benchmark::State& state) {
    if (std::getenv("UMOCKDEV_DIR") == nullptr) {
        state.SkipWithError("run as the child of kinovex-sim usb");
        return;
    }
    setUSB();
    std::uint8_t angles[5], speeds[5];
    for (auto _ : state) {
        if (getServos(angles, speeds, 5) != SERVO_OK) {
            state.SkipWithError("operation failed");
        }
    }
}
BENCHMARK(BM_UsbGetServos)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
