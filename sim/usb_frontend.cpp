// Placeholder until the emulated USB controller lands.
#include "usb_frontend.h"

#include <cstdio>

namespace kinovex::sim {

int runUsb(const SimOptions&, Firmware&, char**) {
    std::fputs("kinovex-sim: the USB side is not built yet\n", stderr);
    return 2;
}

} // namespace kinovex::sim
