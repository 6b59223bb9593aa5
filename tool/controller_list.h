#ifndef KINOVEX_TOOL_CONTROLLER_LIST_H
#define KINOVEX_TOOL_CONTROLLER_LIST_H

// kinovex-list's work: every controller plugged in, one line each, formatted from discovery's
// records in its one walk of the buses.

#include <cstdio>

namespace kinovex::tool {

// Lists the controllers whose serial number matches serialPattern (null: all) on out, one line
// each: "Bus BBB Device DDD: " followed by discovery's own listing line, the device's strings
// escaped. Discovery's warnings go to err, followed by a hint to the udev rule when a device could
// not be opened, and a line saying so when no controller was listed. Returns the exit status: 0
// when at least one controller was listed, 1 when none. Initialises libusb itself.
int listControllers(const char* serialPattern, std::FILE* out, std::FILE* err);

} // namespace kinovex::tool

#endif
