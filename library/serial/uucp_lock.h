#ifndef KINOVEX_UUCP_LOCK_H
#define KINOVEX_UUCP_LOCK_H

// UUCP lock files: terminal programs (minicom, picocom, cu) announce that they hold a serial
// port by a file LCK..<name> in the system's lock folder, holding their process id. Linux only.

#include <initializer_list>
#include <string>

namespace kinovex::port::uucp {

// Lock-file name of a device path: "LCK.." and the path below /dev with each '/' made '_'
// ("/dev/ttyUSB0" -> "LCK..ttyUSB0", "/dev/pts/3" -> "LCK..pts_3"); the last path component
// for a path outside /dev.
std::string lockName(const std::string& devicePath);

// True when a folder holds a lock file for the device (under the name of the path as given, or
// of the path its links lead to) whose process is alive and is not this process. A lock file
// whose process has died, or that names no process, is stale and counts as absent.
bool heldByAnotherProcess(const std::string& devicePath,
                          std::initializer_list<const char*> folders = {"/run/lock", "/var/lock"});

} // namespace kinovex::port::uucp

#endif
