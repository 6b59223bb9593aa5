/* A C program built against the public header and the DLL's import library, as a consumer on
 * Windows builds: the header marks the five variables __declspec(dllimport), so the program reads
 * and writes the DLL's own variables, not copies. Exit status 0 when all five are the DLL's. */
#include "KinovexLib.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        printf("FAIL %s\n", what);
        ++failures;
    }
}

int main(void) {
    expect(usedInterface == 0 && used_comport == 0, "USB and port 0 at load");
    expect(strcmp(comports[0], "\\\\.\\COM1") == 0 && strcmp(comports[15], "\\\\.\\COM16") == 0,
           "the port names");
    expect(Cport[0] == 0 && baudr[0] == '\0', "no port opened yet, no settings");

    /* The library's functions write the variables this program reads. */
    setUART(3);
    expect(usedInterface == 1 && used_comport == 3, "setUART(3) seen through the variables");
    setUSB();
    expect(usedInterface == 0 && used_comport == 3, "setUSB() keeps the port");

    /* And the library reads what this program writes. */
    usedInterface = 2;
    {
        uint8_t angle = 7, speed = 9;
        expect(getServo(0, &angle, &speed) == SERVO_ERR_INTERFACE && angle == 7 && speed == 9,
               "a written usedInterface reaches the library");
    }
    usedInterface = 0;

    /* A failed open leaves its settings text and no port in the tables. */
    setUART(15);
    {
        uint8_t flag = 5;
        expect(isNotInMotion(&flag) == SERVO_ERR_OPEN, "COM16 is not there");
    }
    expect(strcmp(baudr, "baud=9600 data=8 parity=N stop=1") == 0, "baudr after the open");
    expect(Cport[15] == (void*)-1, "Cport holds INVALID_HANDLE_VALUE after the failed open");

    if (failures == 0) {
        printf("the five variables are the DLL's\n");
    }
    return failures == 0 ? 0 : 1;
}
