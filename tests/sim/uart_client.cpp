// Calls each _uart operation once on the first serial port and prints what came back, one line
// each; exits 0 when every operation returned 0.
#include "KinovexLib.h"
#include "exported.h"

#include <cstdio>

int main() {
    setComport(0);
    int failures = 0;
    auto report = [&failures](const char* name, unsigned code) {
        std::printf("%s %u", name, code);
        failures += code != 0;
    };
    uint8_t a = 0, b = 0, flag = 9;
    uint8_t angles[3] = {10, 20, 30}, speeds[3] = {0, 127, 254};

    report("setServo", setServo_uart(2, 120, 10));
    report("\ngetServo", getServo_uart(2, &a, &b));
    std::printf(" %u %u", a, b);
    report("\nsetConfigServo", setConfigServo_uart(1, 20, 100));
    report("\ngetConfigServo", getConfigServo_uart(1, &a, &b));
    std::printf(" %u %u", a, b);
    report("\nsetServos", setServos_uart(angles, speeds, 3));
    uint8_t gotAngles[5] = {}, gotSpeeds[5] = {};
    report("\ngetServos", getServos_uart(gotAngles, gotSpeeds, 5));
    for (int i = 0; i < 5; ++i) {
        std::printf(" %u/%u", gotAngles[i], gotSpeeds[i]);
    }
    report("\nisNotInMotion", isNotInMotion_uart(&flag));
    std::printf(" %u\n", flag);
    return failures == 0 ? 0 : 1;
}
