// Which link the panel talks to the controller over, and the serial line's limits: the device
// worker and the API need them, without the panel's command line.
#ifndef KINOVEX_PANEL_TRANSPORT_H
#define KINOVEX_PANEL_TRANSPORT_H

#include "kinovex_facts.h"

namespace kinovex::panel {

enum class Transport { Usb, Uart };

// The serial line carries at most 31 servos in one exchange, and the panel must work on both.
constexpr unsigned kMaxServos = KINOVEX_FACT_MAX_SERVOS_UART;
// The highest serial port number (from 0).
constexpr unsigned kMaxPort = KINOVEX_FACT_SERIAL_PORTS - 1;

// As --transport and the API name it.
constexpr const char* transportName(Transport transport) {
    return transport == Transport::Usb ? "usb" : "uart";
}

} // namespace kinovex::panel

#endif
