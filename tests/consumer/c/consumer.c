/* A program outside the project that uses the installed library through its public header:
 * it drives every public operation once and checks what comes back.
 * Usage: consumer_c [usb|uart]   (uart, the first serial port, by default) */
#include <KinovexLib.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "consumer_c: %s\n", what);
        ++failures;
    }
}

int main(int argc, char** argv) {
    uint8_t angle = 0, speed = 0, min = 0, max = 0, atRest = 0;
    uint8_t angles[5] = {10, 20, 30, 40, 50};
    uint8_t speeds[5] = {0, 1, 100, 200, 254};
    uint8_t anglesBack[5] = {0}, speedsBack[5] = {0};

    if (argc > 1 && strcmp(argv[1], "usb") == 0) {
        setUSB();
    } else {
        setUART(0);
    }

    expect(setServo(1, 100, 20) == SERVO_OK, "setServo failed");
    expect(getServo(1, &angle, &speed) == SERVO_OK, "getServo failed");
    expect(angle == 100 && speed == 20, "getServo read back other values");

    expect(setConfigServo(2, 10, 200) == SERVO_OK, "setConfigServo failed");
    expect(getConfigServo(2, &min, &max) == SERVO_OK, "getConfigServo failed");
    expect(min == 10 && max == 200, "getConfigServo read back other limits");

    expect(setServos(angles, speeds, 5) == SERVO_OK, "setServos failed");
    expect(getServos(anglesBack, speedsBack, 5) == SERVO_OK, "getServos failed");
    expect(memcmp(angles, anglesBack, 5) == 0 && memcmp(speeds, speedsBack, 5) == 0,
           "getServos read back other values");

    expect(isNotInMotion(&atRest) == SERVO_OK, "isNotInMotion failed");
    expect(atRest == 1, "servos reported in motion");

#ifdef KINOVEX_EXPECTED_VERSION
    {
        char version[40];
        snprintf(version, sizeof version, "%d.%d.%d", KINOVEX_VERSION_MAJOR, KINOVEX_VERSION_MINOR,
                 KINOVEX_VERSION_PATCH);
        expect(strcmp(version, KINOVEX_EXPECTED_VERSION) == 0,
               "the header's version macros differ from the installed package's version");
    }
#endif

    /* 255 is no angle: refused before anything is sent. */
    expect(setServo(0, 255, 0) == SERVO_ERR_RANGE, "an angle of 255 was not refused");

    if (failures == 0) {
        printf("consumer_c: all public operations work\n");
    }
    return failures == 0 ? 0 : 1;
}
