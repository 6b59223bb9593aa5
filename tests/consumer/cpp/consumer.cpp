// A C++ program outside the project that uses the installed library through its public header.
// Usage: consumer_cpp [usb|uart]   (uart, the first serial port, by default)
#include <KinovexLib.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <string_view>

namespace {

// Failed checks are counted, not thrown, so one failure never stops the later operations from
// being tried. main turns the count into the exit status at its end.
int failures = 0;

void expect(bool ok, std::string_view what) {
    if (!ok) {
        std::cerr << "consumer_cpp: " << what << '\n';
        ++failures;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "usb") {
        setUSB();
    } else {
        // Any first argument other than the exact text "usb" also ends up here.
        setUART(0);
    }

    struct Case {
        std::uint8_t servo, angle, speed;
    };
    // Covers both ends of the accepted range, 0 and 254. The last case has different values for
    // angle and speed, so outputs handed back in the wrong order would show: 1 and 127 instead of
    // 127 and 1.
    constexpr std::array<Case, 3> cases{{{0, 0, 0}, {3, 254, 254}, {4, 127, 1}}};
    for (const Case& c : cases) {
        std::uint8_t angle = 0, speed = 0;
        expect(setServo(c.servo, c.angle, c.speed) == SERVO_OK, "setServo failed");
        expect(getServo(c.servo, &angle, &speed) == SERVO_OK, "getServo failed");
        expect(angle == c.angle && speed == c.speed, "getServo read back other values");
    }

    // All ten values differ, so a shifted servo or exchanged arrays cannot compare equal.
    std::array<std::uint8_t, 5> angles{5, 15, 25, 35, 45}, speeds{9, 8, 7, 6, 5};
    std::array<std::uint8_t, 5> anglesBack{}, speedsBack{};
    expect(setServos(angles.data(), speeds.data(), angles.size()) == SERVO_OK, "setServos failed");
    expect(getServos(anglesBack.data(), speedsBack.data(), anglesBack.size()) == SERVO_OK,
           "getServos failed");
    expect(angles == anglesBack && speeds == speedsBack, "getServos read back other values");

    std::uint8_t min = 0, max = 0, atRest = 0;
    expect(setConfigServo(1, 30, 150) == SERVO_OK, "setConfigServo failed");
    expect(getConfigServo(1, &min, &max) == SERVO_OK, "getConfigServo failed");
    expect(min == 30 && max == 150, "getConfigServo read back other limits");
    // atRest starts at 0, so success needs a written 1, not just a good code.
    expect(isNotInMotion(&atRest) == SERVO_OK && atRest == 1, "servos not reported at rest");

    // 255 is no speed: refused before anything is sent.
    expect(setServo(0, 90, 255) == SERVO_ERR_RANGE, "a speed of 255 was not refused");

    if (failures == 0) {
        std::cout << "consumer_cpp: all public operations work\n";
    }
    return failures == 0 ? 0 : 1;
}
