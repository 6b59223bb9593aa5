#ifndef KINOVEX_PORT_POSIX_H
#define KINOVEX_PORT_POSIX_H

// What the Linux port layer opens for a port-table name.

#include <string>

namespace kinovex::port::posix {

// "\\.\COMn" (n from 1) -> the path in $KINOVEX_COMn when that is set, else /dev/ttyS<n-1>.
// Empty, so that the open fails, for any other name and for a variable that is set but empty.
std::string devicePath(const char* deviceName);

} // namespace kinovex::port::posix

#endif
