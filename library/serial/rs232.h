#ifndef KINOVEX_RS232_H
#define KINOVEX_RS232_H

/* Serial port driver: 16 ports addressed by index 0..15, 8N1 at one of 13 baud rates.
 *
 * Each open prints nothing on success and exactly one line on standard output when it fails;
 * no other function prints. Every function other than OpenComport fails without touching
 * anything when the index is outside 0..15 or its entry holds no open port (never opened, a
 * failed open, already closed). Each function holds the library's process-wide lock while it
 * runs, so calls from several threads run one at a time; a thread's open, use and close of an
 * index can still interleave with another thread's calls on the same index. All opens share
 * baudr. */

#include "kinovex_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RS232_PORTNR 16

/* The driver's three tables, comports, Cport and baudr, are exported data and declared in
 * KinovexLib.h, with the other two variables the library exports. */

/* Opens the port, refused while another program holds a flock on it or a live UUCP lock file
 * for it (see KinovexLib.h, "Serial ports on Linux"), and holds a flock on it until it is closed;
 * the kernel releases it if the process dies. At baudrate, one of 110,
 * 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 128000, 256000, as a raw 8N1 line
 * without flow control; input that arrived before the open is discarded. An index still open is
 * closed first. 0 when open; 1 after printing one of "illegal comport number", "invalid baudrate",
 * "unable to open comport", "unable to set comport dcb settings", "unable to set comport cfg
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

#ifdef __cplusplus
}
#endif

#endif
