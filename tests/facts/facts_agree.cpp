// Compiled, not run. The places that must state a fact in their own form (the public header's
// macros, the protocol's constants, the driver's port table) agree with cmake/Facts.cmake: a build
// with one changed and not the other fails here.
#include "KinovexLib.h"
#include "kinovex_facts.h"
#include "protocol.h"
#include "serial/rs232.h"

static_assert(KINOVEX_MAX_SERVOS_UART == KINOVEX_FACT_MAX_SERVOS_UART, "public header vs facts");
static_assert(KINOVEX_MAX_SERVOS_USB == KINOVEX_FACT_MAX_SERVOS_USB, "public header vs facts");
static_assert(kinovex::protocol::kMaxSerialServos == KINOVEX_FACT_MAX_SERVOS_UART, "protocol");
static_assert(kinovex::protocol::kMaxUsbServos == KINOVEX_FACT_MAX_SERVOS_USB, "protocol");
static_assert(RS232_PORTNR == KINOVEX_FACT_SERIAL_PORTS, "the driver's port table");
static_assert(sizeof comports / sizeof comports[0] == KINOVEX_FACT_SERIAL_PORTS, "port names");
