#ifndef KINOVEX_SIM_USB_FRONTEND_H
#define KINOVEX_SIM_USB_FRONTEND_H

namespace kinovex::sim {

struct SimOptions;
class Firmware;

// Runs childArgv (null-terminated) with the emulated USB controller plugged in, answering from fw;
// returns the exit status for kinovex-sim.
int runUsb(const SimOptions& options, Firmware& fw, char** childArgv);

} // namespace kinovex::sim

#endif
