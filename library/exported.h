#ifndef KINOVEX_EXPORTED_H
#define KINOVEX_EXPORTED_H

/* Every function the library exports beyond the nine public operations of KinovexLib.h: the value
 * rules, the serial transport and its text codec, the serial port driver, the USB transport and
 * USB discovery. All of them are defined in KinovexLib.cpp, the library's exported layer: each one
 * that touches shared state holds the library's process-wide lock while it runs (see KinovexLib.h,
 * "Thread safety") and calls the internal function of the same name. Only that layer, tests and
 * tools include this header; inside the library nothing calls an exported function. */

#include "kinovex_types.h"
#include "usb/discovery_codes.h"
#include "usb/libusb0.h"

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Value rules. 1 when a setter may send the value (0..254), 0 for 255. */
KINOVEX_API uint8_t checkValueRange(uint8_t value);
/* Speeds travel as 254 - speed (mod 256), both ways; the mapping is its own inverse. */
KINOVEX_API uint8_t convertSpeed(uint8_t speed);

/* Text codec of the serial protocol; all texts are zero-terminated bytes in caller-owned areas. */
KINOVEX_API void appendItoa(uint8_t number, unsigned char* buff);
KINOVEX_API void appendChar(unsigned char c, unsigned char* buff);
KINOVEX_API unsigned char* getEndPointer(unsigned char* text);
KINOVEX_API uint8_t getBufferLength(unsigned char* text);
KINOVEX_API uint8_t ascii_to_binary(unsigned char** ascii);

/* Serial variant of the seven device operations: one line of ASCII per call at 9600 baud, on the
 * port used_comport (set by setComport). */
KINOVEX_API void setComport(uint8_t port);
KINOVEX_API uint8_t setServo_uart(uint8_t servoNr, uint8_t servoIn, uint8_t servoSpeedIn);
KINOVEX_API uint8_t getServo_uart(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed);
KINOVEX_API uint8_t setServos_uart(uint8_t* servoValues, uint8_t* servoSpeeds,
                                   uint8_t numberOfServos);
KINOVEX_API uint8_t getServos_uart(uint8_t* servoValues, uint8_t* servoSpeeds,
                                   uint8_t numberOfServos);
KINOVEX_API uint8_t setConfigServo_uart(uint8_t servoNr, uint8_t servoMin, uint8_t servoMax);
KINOVEX_API uint8_t getConfigServo_uart(uint8_t servoNr, uint8_t* servoMin, uint8_t* servoMax);
KINOVEX_API uint8_t isNotInMotion_uart(uint8_t* isNotInMotionBool);
/* Its steps, each one call of the exported layer: the port opened and closed, a request written
 * (with the acknowledgement awaited when withProof is not 0), a reply read. */
KINOVEX_API uint8_t openDevice_uart(void);
KINOVEX_API void closeDevice_uart(void);
KINOVEX_API uint8_t writeToController_uart(uint8_t* buffer, uint8_t bufferSize, uint8_t withProof);
KINOVEX_API uint8_t readFromController_uart(uint8_t* buffer, uint8_t bufferSize);

/* Serial port driver: 16 ports addressed by index 0..15, 8N1 at one of 13 baud rates; its tables
 * comports, Cport and baudr are declared in KinovexLib.h.
 *
 * Each open prints nothing on success and exactly one line on standard output when it fails;
 * no other function prints. Every function other than OpenComport fails without touching
 * anything when the index is outside 0..15 or its entry holds no open port (never opened, a
 * failed open, already closed). Each call holds the library lock, so calls from several threads
 * run one at a time; a thread's open, use and close of an index are separate calls and can still
 * interleave with another thread's calls on the same index. All opens share baudr. A port left
 * open across fork() stays the parent's: the child closes its copy at once and holds none. */

/* Opens the port, refused while another program holds a flock on it or a live UUCP lock file
 * for it (see KinovexLib.h, "Serial ports on Linux"), and holds a flock on it until it is closed;
 * the kernel releases it if the process dies. At baudrate, one of 110,
 * 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 128000, 256000, as a raw 8N1 line
 * without flow control; input that arrived before the open is discarded. An index still open is
 * closed first. 0 when open; 1 after printing one of "illegal comport number", "invalid baudrate",
 * "unable to open comport", "unable to set comport cfg
 * settings", "unable to set comport time-out settings" (each with a newline); nothing is left open
 * then. */
KINOVEX_API int OpenComport(int comport_number, int baudrate);
/* Reads what has already arrived, at most size bytes (at most 4096), without waiting: the count,
 * 0 when nothing is there, -1 when the read fails or the device has gone. */
KINOVEX_API int PollComport(int comport_number, unsigned char* buf, int size);
/* Reads one reply of at most size (>= 1) bytes ending at a newline, within ms milliseconds on a
 * monotonic clock. 0 on success: buf holds the bytes received, the newline included, then zeros
 * up to size (size bytes without a newline also count as a reply); bytes after the newline stay
 * queued. 1 when the limit passes (a byte arriving after it does not count), the read fails or
 * no scratch memory can be had; buf is then untouched. Sleeps while nothing arrives. */
KINOVEX_API int PollComportMs(int comport_number, unsigned char* buf, int size, int ms);
/* Writes one byte, waiting for room on the line at most the byte's time at the port's rate plus
 * 1000 ms: 0 written, 1 failed (or the limit passed). */
KINOVEX_API int SendByte(int comport_number, unsigned char byte);
/* Writes size bytes, waiting for room on the line at most the time the bytes need at the port's
 * rate (10 bits a byte for 8N1) plus 1000 ms: the count written (size, or fewer if the line
 * stopped taking bytes), -1 when the write fails or the limit passes, in which case the output
 * still queued is discarded. Size 0 writes nothing and gives 0. */
KINOVEX_API int SendBuf(int comport_number, unsigned char* buf, int size);
/* Closes the port of the index; an entry without an open port is left alone. */
KINOVEX_API void CloseComport(int comport_number);
/* 1 when clear-to-send is on, 0 when it is off or the modem lines cannot be read (a
 * pseudo-terminal has none). */
KINOVEX_API int IsCTSEnabled(int comport_number);
/* Sends the characters of text up to its NUL, one SendByte each, ignoring failures. No
 * formatting. */
KINOVEX_API void cprintf(int comport_number, const char* text);

/* USB variant of the seven device operations: one vendor control transfer per call. */
KINOVEX_API uint8_t setServo_usb(uint8_t servoNr, uint8_t servoIn, uint8_t servoSpeedIn);
KINOVEX_API uint8_t getServo_usb(uint8_t servoNr, uint8_t* servo, uint8_t* servoSpeed);
KINOVEX_API uint8_t setServos_usb(uint8_t* servoValues, uint8_t* servoSpeeds,
                                  uint8_t numberOfServos);
KINOVEX_API uint8_t getServos_usb(uint8_t* servoValues, uint8_t* servoSpeeds,
                                  uint8_t numberOfServos);
KINOVEX_API uint8_t setConfigServo_usb(uint8_t servoNr, uint8_t servoMin, uint8_t servoMax);
KINOVEX_API uint8_t getConfigServo_usb(uint8_t servoNr, uint8_t* servoMin, uint8_t* servoMax);
KINOVEX_API uint8_t isNotInMotion_usb(uint8_t* isNotInMotionBool);
/* Its steps: discovery with up to 30 attempts 20 ms apart (a DEVICE_* code; the handle is the
 * caller's to usb_close on DEVICE_OK), and one vendor request retried up to 30 times. */
KINOVEX_API uint8_t openDevice_usb(usb_dev_handle** handle);
KINOVEX_API uint8_t writeToController_usb(uint8_t* buffer, uint8_t bufferSize, uint8_t command,
                                          uint8_t extrabyteOne, uint8_t extrabyteTwo);
KINOVEX_API uint8_t readFromController_usb(uint8_t* buffer, uint8_t bufferSize, uint8_t command,
                                           uint8_t extrabyteOne, uint8_t extrabyteTwo);

/* USB discovery. Rescans every bus (usb_find_busses, usb_find_devices) and walks the buses and
 * their devices in libusb's order. A device is a candidate when vendorID and productID are 0 or
 * equal its idVendor and idProduct; each candidate is opened and its manufacturer, product and
 * serial-number strings are compared with the three shell-style patterns ("*", "?", "[...]",
 * "[^...]", "\c"; a null pattern matches anything, "" only the empty string; a device without a
 * string has ""). A class without its closing "]" matches nothing.
 *
 * Search mode (printMatchingDevicesFp null): stops at the first match and stores its open handle
 * through device, which then belongs to the caller (usb_close). Returns DEVICE_OK, or, decided by
 * the last candidate, DEVICE_ERR_ACCESS (it could not be opened, or its manufacturer or product
 * string, or the serial number it then failed on, could not be read) or DEVICE_ERR_NOT_FOUND
 * (it was read and did not match, or there was no candidate). device is written only on
 * DEVICE_OK; with device null the handle found is closed.
 *
 * Listing mode (printMatchingDevicesFp given): writes one line per matching device, closes every
 * handle, leaves device unwritten and returns DEVICE_OK whatever happened. The line shows the
 * device's strings escaped, so that no string can break it or reach a terminal raw: printable
 * ASCII as it is, but \" and \\ for the quote and the backslash, \n \r \t, and \xNN (lower-case
 * hexadecimal) for every other byte below 0x20 or from 0x7f. The patterns see the raw bytes.
 *
 * warningsFp, when given, receives one line per failed open or string read. An unreadable serial
 * number counts as "" and does not drop the device. libusb must be initialised (usb_init) first.
 * Every handle but the one handed out is closed before the call returns. It rebuilds
 * libusb's process-wide device list, under the library's process-wide lock; other libusb users in
 * the process must not rescan at the same time. */
KINOVEX_API int usbOpenDevice(usb_dev_handle** device, int vendorID, const char* vendorNamePattern,
                              int productID, const char* productNamePattern,
                              const char* serialNamePattern, FILE* printMatchingDevicesFp,
                              FILE* warningsFp);
/* Reads string descriptor index of the open device dev into buf (buflen bytes, at least 1) as
 * a zero-terminated byte string, a UTF-16 code unit above 0xFF as "?". Tries usb_get_string_simple
 * first, then a direct GET_DESCRIPTOR request in US English. Returns the number of characters
 * stored before the terminator, or a negative libusb error when neither way works (-EINVAL for a
 * null buf or buflen below 1, with nothing written). */
KINOVEX_API int usbGetStringAscii(usb_dev_handle* dev, int index, char* buf, int buflen);

#ifdef __cplusplus
}
#endif

#endif
