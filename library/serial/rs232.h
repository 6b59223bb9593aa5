#ifndef KINOVEX_RS232_H
#define KINOVEX_RS232_H

// Serial port driver: 16 ports addressed by index 0..15, 8N1 at one of 13 baud rates. The exported
// functions of the same names (exported.h) describe each function's contract; they take the
// library lock and call these, which never lock.

#include "kinovex_types.h"
#include "serial/port_layer.h"

#define RS232_PORTNR 16

// The driver's three tables, exported as data (KinovexLib.h declares them for programs).
extern "C" {
KINOVEX_DATA extern char comports[RS232_PORTNR][10];
KINOVEX_DATA extern kinovex::port::Handle Cport[RS232_PORTNR];
KINOVEX_DATA extern char baudr[64];
}

namespace kinovex::rs232 {

int OpenComport(int comport_number, int baudrate);
int PollComport(int comport_number, unsigned char* buf, int size);
int PollComportMs(int comport_number, unsigned char* buf, int size, int ms);
int SendByte(int comport_number, unsigned char byte);
int SendBuf(int comport_number, unsigned char* buf, int size);
void CloseComport(int comport_number);
int IsCTSEnabled(int comport_number);
void cprintf(int comport_number, const char* text);

// In a child of fork(), with no other thread: closes every port the table holds open, without a
// write, a flush, a setting or an unlock, since the open file is still the parent's, and marks
// the entries as holding no port. Only close(), which is safe after fork().
void dropPortsInForkedChild();

} // namespace kinovex::rs232

#endif
