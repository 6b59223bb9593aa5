/* The public header seen by a C program: it compiles as C, links by the plain names, and the
 * codes keep their numeric values. With no valid transport selected every operation answers
 * SERVO_ERR_INTERFACE without touching its outputs, so no device is needed. */
#include "KinovexLib.h"

#include <stdio.h>

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    uint8_t a = 0x5A, b = 0x5A, flag = 0x5A;
    uint8_t angles[2] = {1, 2}, speeds[2] = {3, 4};

    expect(SERVO_OK == 0 && SERVO_ERR_OPEN == 1 && SERVO_ERR_READ == 2 && SERVO_ERR_WRITE == 3 &&
               SERVO_ERR_RANGE == 4 && SERVO_ERR_INTERFACE == 5,
           "result code values");
    expect(usedInterface == 0 && used_comport == 0, "USB and port 0 at load");

    setUART(7);
    expect(usedInterface == 1 && used_comport == 7, "setUART selects the serial line");
    setUSB();
    expect(usedInterface == 0 && used_comport == 7, "setUSB keeps the port index");

    usedInterface = 2;
    expect(setServo(0, 10, 20) == SERVO_ERR_INTERFACE, "setServo");
    expect(setServo(0, 10, 255) == SERVO_ERR_RANGE, "the range test runs first");
    expect(getServo(0, &a, &b) == SERVO_ERR_INTERFACE, "getServo");
    expect(setServos(angles, speeds, 2) == SERVO_ERR_INTERFACE, "setServos");
    expect(getServos(angles, speeds, 2) == SERVO_ERR_INTERFACE, "getServos");
    expect(setConfigServo(0, 10, 20) == SERVO_ERR_INTERFACE, "setConfigServo");
    expect(getConfigServo(0, &a, &b) == SERVO_ERR_INTERFACE, "getConfigServo");
    expect(isNotInMotion(&flag) == SERVO_ERR_INTERFACE, "isNotInMotion");
    expect(a == 0x5A && b == 0x5A && flag == 0x5A && angles[0] == 1 && speeds[1] == 4,
           "outputs untouched");

    return failures == 0 ? 0 : 1;
}
