#ifndef KINOVEX_RS232_H
#define KINOVEX_RS232_H

/* Serial port driver: 16 ports addressed by index 0..15, 8N1 at one of 13 baud rates. */

#include "kinovex_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RS232_PORTNR 16

/* Device names "\\.\COM1".."\\.\COM16"; the POSIX port layer maps each to a Linux path. */
KINOVEX_API extern char comports[RS232_PORTNR][10];
/* Port handle per index: 0 never opened, a descriptor >= 3 while open, -1 when no port is open. */
KINOVEX_API extern int Cport[RS232_PORTNR];
/* Line-settings string of the latest open whose baud rate was accepted. */
KINOVEX_API extern char baudr[64];

KINOVEX_API int OpenComport(int comport_number, int baudrate);
KINOVEX_API int PollComport(int comport_number, unsigned char* buf, int size);
KINOVEX_API int PollComportMs(int comport_number, unsigned char* buf, int size, int ms);
KINOVEX_API int SendByte(int comport_number, unsigned char byte);
KINOVEX_API int SendBuf(int comport_number, unsigned char* buf, int size);
KINOVEX_API void CloseComport(int comport_number);
KINOVEX_API int IsCTSEnabled(int comport_number);
KINOVEX_API void cprintf(int comport_number, const char* text);

#ifdef __cplusplus
}
#endif

#endif
