#ifndef KINOVEX_KINOVEXLIB_H
#define KINOVEX_KINOVEXLIB_H

/*
 * libkinovexWin: host interface of the Kinovex servo controller, for C (C99 and later) and C++.
 *
 * The controller holds, per servo, a target angle, a speed and a minimum and maximum angle, and can
 * tell whether any servo is still moving. It is reached over USB (one vendor control transfer per
 * operation) or over a serial line at 9600 baud (one line of text per operation).
 *
 * Use
 *   Select a transport once with setUSB() or setUART(port), or keep the default (USB, port 0), then
 *   call the device operations below any number of times. The selection may change between any two
 *   calls and takes effect with the next one. There is no initialisation or shutdown call.
 *
 *   Every device operation is synchronous and self-contained: it opens the device, performs one
 *   exchange, closes the device and returns a result code. Nothing is kept open or cached between
 *   calls, and the library prints nothing of its own (the serial driver prints one line on standard
 *   output when a port fails to open), unless the diagnostic trace below is switched on.
 *
 * Values
 *   All values are unsigned bytes. Servo numbers count from 0 and are never tested: which servos
 *   exist is the controller's business. Angles, speeds, minima and maxima run from 0 to 254; the
 *   setters refuse 255 with SERVO_ERR_RANGE. Values read back are never tested (a getter can hand
 *   back 255). The library compares no value with another: a minimum above its maximum, or an
 *   angle outside a servo's limits, goes to the controller unchanged.
 *
 *   Serial replies are decoded as the protocol prescribes, without a check: every byte of a field
 *   but its ";" or newline counts as a digit worth its code minus that of "0", in 8 bits, so a
 *   reply that is not numbers (such as "~?%#") still gives values, with SERVO_OK. The serial
 *   protocol has no checksum: a noisy line or a wrong baud rate can give wrong values with
 *   SERVO_OK. A program that must be sure reads a value twice and compares.
 *
 *   Speed: 0 to 254 on the caller's scale, 0 the slowest and 254 the fastest; 255 is refused.
 *   The controller's own scale runs the other way: the library sends it 254 minus the speed and
 *   turns a speed read back the same way, so a speed reads back as it was set. What rate each
 *   value gives (degrees a second) is the controller's business; the library does not know it.
 *   The simulator kinovex-sim, with --motion, moves a servo 2 * (speed + 1) degrees a second.
 *
 * Command line
 *   The program KinovexCommand makes one device operation from its arguments (see
 *   KinovexCommand(1)). Its exit status: 0 the operation returned SERVO_OK; 1 a malformed
 *   command line, a number argument that is not plain digits from 0 to 255 included (then no
 *   operation is made); 2 the operation returned another code, whose cause it names in one line
 *   on standard error.
 *
 * Timing
 *   Serial: one attempt; the acknowledgement or reply must arrive within 1000 ms. Writing the
 *   request may take the time its bytes need on the line plus 1000 ms (a far end that has stopped
 *   reading): then the call fails with SERVO_ERR_WRITE and the port is closed.
 *   When the 1000 ms pass without a complete answer, the call goes on reading and discarding for
 *   up to 300 ms more, until the late answer's newline, before it closes the port; so a failing
 *   call takes about 1.3 s, and an answer up to 250 ms late is never taken for the next call's.
 *   The protocol carries no request id, so an answer later than that can be: the next call on the
 *   port then returns it as its own, with SERVO_OK. A setter may report success on an earlier
 *   call's "k\n" that says nothing about this one, and a getter may return another servo's or
 *   another request's values. A controller or adapter that answers that late needs its latency
 *   lowered (see docs/troubleshooting.md), or a pause of a second after a failed call.
 *   USB: up to 30 discovery attempts 20 ms apart (about 600 ms when no controller is attached),
 *   then up to 30 transfer attempts 20 ms apart, each with a 10 s limit (isNotInMotion: one
 *   attempt). Many hobby devices share the controller's vendor and product IDs; discovery asks each
 *   of them for its manufacturer string. A look-alike that never answers string requests makes
 *   every attempt wait for those requests' time-outs (libusb's, then a retry with a 5 s limit), so
 *   with such a device plugged in a call can take minutes before it fails with SERVO_ERR_OPEN.
 *
 * Thread safety
 *   Every exported function that touches the library's state or a device holds one process-wide
 *   lock while it runs (the value rules and the text codec touch neither and take none), so calls
 *   from several threads run one at a time, whole, in the order they get the lock; none can
 *   corrupt another's exchange or the driver's port table. A call waits for the one before it,
 *   which over USB can take many seconds (see Timing). The library starts no threads of its own.
 *   The transport selection is one setting for the whole process, not one per thread: setUSB or
 *   setUART in one thread changes the transport of every thread's next call. A program whose
 *   threads use different transports or ports must serialise each selection together with the
 *   calls that depend on it. Writing the exported variables (usedInterface, used_comport, Cport,
 *   ...) directly bypasses the lock. Do not call the library from a signal handler.
 *   fork() (Linux): the lock is taken before the process forks, so fork() waits for a call that
 *   another thread has under way (at most that call's own limits, see Timing), and the child
 *   starts with the library free. A serial port that the parent holds open between calls of the
 *   driver's functions (OpenComport ... CloseComport) stays the parent's: the child closes its
 *   copy at once, without a byte, a flush or a setting on the line, and its own open of that port
 *   fails while the parent holds it.
 *
 * Serial ports on Linux
 *   Port index n (0..15) names "\\.\COM<n+1>". The library opens the path held in the environment
 *   variable KINOVEX_COM<n+1> when it is set, and /dev/ttyS<n> otherwise; for example
 *   KINOVEX_COM1=/dev/ttyUSB0 makes index 0 the first USB serial adapter. A variable that is set
 *   but empty names no port: the open fails (SERVO_ERR_OPEN, "unable to open comport").
 *
 *   The open fails likewise where another program has announced that it holds the port: a flock
 *   on the tty (another program on this library, pyserial with exclusive=True), or a UUCP lock
 *   file LCK..<name> of a running process in /run/lock or /var/lock (minicom, picocom, cu; a lock
 *   file of an ended process is ignored). Programs that open the port without announcing it (cat,
 *   screen, pyserial's default, ModemManager, a plain open) are not detected and then share the
 *   controller's replies. While the library holds the port it keeps out the programs that flock;
 *   it writes no lock file. Nothing of this outlives the process: a program killed in the middle
 *   of an exchange leaves the port free.
 *
 * On Windows
 *   Port index n (0..15) opens "\\.\COM<n+1>" with share mode 0: while another program holds the
 *   port, the open fails (SERVO_ERR_OPEN, "unable to open comport"). USB goes through libusb-win32:
 *   the library loads libusb0.dll at the first USB operation, from the program's folder or the
 *   system folders (never the current folder). Without it every USB operation fails as with no
 *   controller attached (SERVO_ERR_OPEN after the 30 discovery attempts) and the serial line works
 *   as ever; the trace below then says "libusb0.dll was not found", or, for a libusb0.dll that is
 *   there but cannot be loaded (a truncated file, one for another architecture), "libusb0.dll
 *   cannot be loaded: " and the system's reason. The DLL exports the variables of this header as
 *   data; this header marks them __declspec(dllimport) for programs that use the DLL (define
 *   KINOVEX_NO_DLLIMPORT only when linking the library's objects directly).
 *
 * Several controllers on USB
 *   By default the USB transport takes the first controller it finds, in the order of the
 *   buses and of the devices on each bus. When the environment variable KINOVEX_USB_SERIAL is set
 *   and not empty, it takes the first controller whose serial-number string matches it as a
 *   shell-style pattern instead: the whole string must match, case counts, "*" stands for any run
 *   of characters, "?" for one character, "[AB]", "[A-F]" and "[^A]" for one character of (or not
 *   of) a class, and "\c" for the character c itself. For example "A1B2", "A1*" or "[AB]?7". A
 *   controller whose serial number cannot be read counts as having the empty one, which only a
 *   pattern such as "*" matches. The variable is read at every operation, so a program may switch
 *   controllers between two calls (setenv); when no controller matches, the operation ends with
 *   SERVO_ERR_OPEN after the usual 30 discovery attempts. The program kinovex-list shows the
 *   controllers plugged in and their serial numbers.
 *
 * Diagnostic trace
 *   When the environment variable KINOVEX_DEBUG is set to anything but "" or "0", every operation
 *   says on standard error what it does, in lines beginning "kinovex: ". Over USB: the controller
 *   looked for, each discovery attempt's outcome, and each transfer attempt with libusb's error
 *   text, with discovery's own warnings about devices that cannot be opened or read in between
 *   (such as "Warning: cannot open VID=0x16c0 PID=0x05dc: Permission denied"). Over the serial
 *   line (Linux): the path opened for the port, and the system's reason (strerror) when the open,
 *   a line setting or a write fails, e.g. "kinovex: serial: cannot open /dev/ttyUSB0 for
 *   \\.\COM1: Permission denied (serial ports belong to the group dialout)". The lines are
 *   meant for people; their wording may change. Unset, the library prints exactly what is
 *   described above. The variable is read at every operation.
 */

#include <stdint.h>

/* Export marks (KINOVEX_API, KINOVEX_DATA), result codes (SERVO_OK ... SERVO_ERR_INTERFACE) and the
 * largest servo counts (KINOVEX_MAX_SERVOS_UART, KINOVEX_MAX_SERVOS_USB). */
#include "kinovex_types.h"

/* KINOVEX_VERSION_MAJOR, KINOVEX_VERSION_MINOR and KINOVEX_VERSION_PATCH: the version of this
 * header and of the library it came with (installed beside it). */
#include "kinovex_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Selected transport: 0 USB, 1 serial line. 0 when the library is loaded, so a program that selects
 * nothing talks USB. Written by setUSB and setUART; a program may also read it, or write it
 * directly: any other value makes every device operation return SERVO_ERR_INTERFACE (after its
 * range tests) until a transport is selected again.
 */
KINOVEX_DATA extern uint8_t usedInterface;

/* Index (0..15) of the serial port the serial transport opens; 0 when the library is loaded. */
KINOVEX_DATA extern int32_t used_comport;

/*
 * The serial port driver's tables, exported as data: for inspection; the library owns them, and
 * the serial transport's calls rewrite them.
 */
/* Device names "\\.\COM1".."\\.\COM16" of the port indices 0..15. On Linux "\\.\COMn" opens
 * the path in the environment variable KINOVEX_COMn when it is set, /dev/ttyS<n-1> otherwise. */
KINOVEX_DATA extern char comports[16][10];
/* Port handle per index: 0 never opened, -1 when no port is open; while open a descriptor >= 3 on
 * Linux, a HANDLE on Windows (where -1 is INVALID_HANDLE_VALUE). */
#ifdef _WIN32
KINOVEX_DATA extern void* Cport[16];
#else
KINOVEX_DATA extern int Cport[16];
#endif
/* Line-settings string of the latest open whose baud rate was accepted, such as
 * "baud=9600 data=8 parity=N stop=1". */
KINOVEX_DATA extern char baudr[64];

/* Selects USB. used_comport keeps its value; setUART selects the serial line again. */
KINOVEX_API void setUSB(void);

/* Selects the serial line on port index comport (0 is the first port). The index is not tested
 * here: one outside 0..15 makes every later serial operation return SERVO_ERR_OPEN. */
KINOVEX_API void setUART(uint8_t comport);

/*
 * Device operations. Output pointers and arrays belong to the caller; the library neither keeps
 * nor frees them, and does not test them for NULL: each must point to as many writable bytes as
 * the operation names. Outputs are written only when the result is SERVO_OK; after any other code
 * (SERVO_ERR_INTERFACE included) the caller's bytes keep their previous contents. isNotInMotion
 * is the one exception, described with it.
 */

/*
 * Moves servo servoNr to the angle servo at the speed servoSpeed.
 * Returns SERVO_ERR_RANGE when servo or servoSpeed is 255 (the angle is tested first).
 */
KINOVEX_API uint8_t setServo(uint8_t servoNr, uint8_t servo, uint8_t servoSpeed);

/* Reads servo servoNr: its target angle into *servo, its speed into *servoSpeed. */
KINOVEX_API uint8_t getServo(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed);

/*
 * Sets servos 0 .. numberOfServos-1 at once: servoValues[i] is the angle and servoSpeeds[i] the
 * speed of servo i. Both arrays hold numberOfServos bytes (see KINOVEX_MAX_SERVOS_*).
 * Returns SERVO_ERR_RANGE at the first 255, testing angle i then speed i for i = 0 upwards; bytes
 * after it are not read and nothing is sent. A count of 0 is passed to the transport as it is.
 */
KINOVEX_API uint8_t setServos(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos);

/*
 * Reads servos 0 .. numberOfServos-1 at once into servoValues (angles) and servoSpeeds (speeds),
 * each with room for numberOfServos bytes (see KINOVEX_MAX_SERVOS_*).
 * Serial: the request carries no count; the controller always answers with all of its own servos,
 * angles first, then speeds, and the reply is decoded as numberOfServos angles followed by
 * numberOfServos speeds. Ask for exactly the controller's servo count: with any other count the
 * fields are taken from the wrong places (with fewer, the speeds are read from the controller's
 * later angles; with more, the missing fields read as angle 0 and speed 254), and the result is
 * still SERVO_OK.
 */
KINOVEX_API uint8_t getServos(uint8_t* servoValues, uint8_t* servoSpeeds, uint8_t numberOfServos);

/*
 * Sets the angle limits of servo servoNr: servo is the minimum angle, servoSpeed the maximum angle
 * (the names follow setServo; neither is a speed and neither is converted).
 * Returns SERVO_ERR_RANGE when either is 255 (the minimum is tested first).
 */
KINOVEX_API uint8_t setConfigServo(uint8_t servoNr, uint8_t servo, uint8_t servoSpeed);

/* Reads the angle limits of servo servoNr: the minimum into *servo, the maximum into *servoSpeed.
 */
KINOVEX_API uint8_t getConfigServo(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed);

/*
 * Asks whether the servos are at rest: *isNotInMotionBool becomes 1 when no servo is moving and 0
 * when one is. The two transports treat the byte differently:
 *   USB:    the byte is set to 0 before the device is opened; on SERVO_OK it receives the byte the
 *           controller reports (non-zero: at rest), so after SERVO_ERR_OPEN or SERVO_ERR_READ it
 *           reads 0.
 *   Serial: the byte is never cleared. On SERVO_OK it becomes 1 when the reply begins with "1" and
 *           0 when it begins with "0"; after any other reply it keeps its value and the result is
 *           still SERVO_OK. After a failure it keeps its value.
 *   With SERVO_ERR_INTERFACE the byte is untouched.
 */
KINOVEX_API uint8_t isNotInMotion(uint8_t* isNotInMotionBool);

#ifdef __cplusplus
}
#endif

#endif
