// IP literals as the command line and the Host and Origin headers give them, the same on every
// system.
#ifndef KINOVEX_PANEL_ADDRESS_TEXT_H
#define KINOVEX_PANEL_ADDRESS_TEXT_H

#include <string>

namespace kinovex::panel {

// The canonical text of an IPv4 or IPv6 literal, so that "::0001" and "::1" compare equal; empty
// when the text is not one.
std::string canonicalIp(const std::string& text);

// True for 127.0.0.0/8 and ::1: the only addresses reachable from this machine alone.
bool isLoopback(const std::string& text);

} // namespace kinovex::panel

#endif
