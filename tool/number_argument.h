#ifndef KINOVEX_TOOL_NUMBER_ARGUMENT_H
#define KINOVEX_TOOL_NUMBER_ARGUMENT_H

#include <cstdint>
#include <string>

namespace kinovex::tool {

// A number argument of KinovexCommand: decimal digits only, nothing before or after them (no
// blank, no sign), with a value from 0 to 255. Leading zeros are allowed. On success stores the
// value and returns true; otherwise leaves out alone. The same on every platform, whatever the
// width of long.
bool parseNumberArgument(const char* text, uint8_t& out);

// The argument as it may be shown between double quotes on one line, in printable ASCII only:
// escaped as a device's strings are (device_text.h), so that the same KINOVEX_USB_SERIAL pattern
// reads alike here, in kinovex-list and in the trace, and no byte reaches the terminal raw.
std::string quotedArgument(const char* text);

} // namespace kinovex::tool

#endif
