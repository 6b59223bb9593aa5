// Command line of kinovex-panel.
#ifndef KINOVEX_PANEL_OPTIONS_H
#define KINOVEX_PANEL_OPTIONS_H

#include "program_answer.h"
#include "transport.h"

#include <string>

namespace kinovex::panel {

struct PanelOptions {
    std::string address = "127.0.0.1"; // without brackets for IPv6
    unsigned port = 8750;              // 0: any free port
    unsigned servos = 5;
    Transport transport = Transport::Usb;
    unsigned comport = 0;
    bool usbSerialGiven = false;
    std::string usbSerial;
    std::string motionFile;    // empty: the motion document lives in memory
    std::string tokenFile;     // the key's file; empty: a random key when one is required
    bool requireToken = false; // on loopback too
};

using ParseResult = cli::ParseResult;

ParseResult parseOptions(int argc, const char* const* argv, PanelOptions& options,
                         std::string& error);
std::string usage();

} // namespace kinovex::panel

#endif
