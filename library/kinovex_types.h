#ifndef KINOVEX_TYPES_H
#define KINOVEX_TYPES_H

/*
 * The vocabulary that every layer of libkinovexWin shares with its callers: the export marks, the
 * result codes and the largest servo counts. KinovexLib.h includes it; the library's own layers
 * include it instead of KinovexLib.h, which sits above them all. Installed beside KinovexLib.h.
 */

/*
 * Export marks. On Linux the library is built with hidden visibility and these names are made
 * visible. On Windows the DLL's .def file names its exports, and a program that uses the DLL must
 * import its variables: MSVC needs __declspec(dllimport) on them to link at all. The library's
 * own objects, and programs that link those objects directly, define KINOVEX_NO_DLLIMPORT.
 */
#ifndef KINOVEX_API
#if defined(_WIN32)
#define KINOVEX_API
#elif defined(__GNUC__)
#define KINOVEX_API __attribute__((visibility("default")))
#else
#define KINOVEX_API
#endif
#endif
#ifndef KINOVEX_DATA
#if defined(_WIN32) && !defined(KINOVEX_NO_DLLIMPORT)
#define KINOVEX_DATA __declspec(dllimport)
#else
#define KINOVEX_DATA KINOVEX_API
#endif
#endif

/*
 * Result codes. Every device operation returns exactly one of them; the numeric values are part of
 * the interface. Within one call the earliest failing step wins: range test (4), then transport
 * selection (5), then open (1), write (3), read (2).
 */
/* The operation was carried out; getters have written their outputs. */
#define SERVO_OK 0
/* The controller is unreachable: the USB device was not found or could not be opened, or the
 * serial port failed to open or to take its settings (an index outside 0..15 included). */
#define SERVO_ERR_OPEN 1
/* A reading command was issued but no valid reply came back (serial: nothing complete within
 * 1000 ms; USB: every transfer attempt failed). */
#define SERVO_ERR_READ 2
/* The command was not delivered (serial: not sent in full, or not taken by the line within the
 * time its bytes need plus 1000 ms, or the acknowledgement was missing or wrong; USB: every
 * transfer attempt failed). */
#define SERVO_ERR_WRITE 3
/* A setter was handed 255 as an angle, speed, minimum or maximum. No device was touched. */
#define SERVO_ERR_RANGE 4
/* usedInterface holds neither 0 nor 1. No device was touched. */
#define SERVO_ERR_INTERFACE 5

/*
 * Largest servo count of setServos and getServos in one exchange; the public operations do not
 * test the count, so the caller stays within the limit of the selected transport. Above it the
 * serial line sends nothing and answers SERVO_ERR_WRITE (setServos) or SERVO_ERR_READ
 * (getServos); over USB the one-byte transfer length wraps and only 2n - 256 bytes travel.
 */
#define KINOVEX_MAX_SERVOS_UART 31
#define KINOVEX_MAX_SERVOS_USB 127

#endif
