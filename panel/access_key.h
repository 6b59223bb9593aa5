// The key that a panel reachable from other machines requires: made at start from the system's
// random source, or read from a file that only its owner may read.
#ifndef KINOVEX_PANEL_ACCESS_KEY_H
#define KINOVEX_PANEL_ACCESS_KEY_H

#include <cstdio>
#include <string>

namespace kinovex::panel {

// 24 bytes of the system's random source as 48 lower-case hex digits.
bool makeKey(std::string& key, std::string& error);

// The key in `path`: one line of 16 to 256 letters, digits and - . _ ~, so that it goes into an
// address and a cookie as it is. Refused, saying why, when the file is not a regular file, or
// (POSIX) belongs to another user or may be read or written by anyone but its owner.
bool readKeyFile(const std::string& path, std::string& key, std::string& error);

// Platform code (access_key_posix.cpp, access_key_win32.cpp): the random bytes, and the file
// opened for reading once it is known to be private; `error` ends a sentence about the file.
bool randomBytes(unsigned char* out, std::size_t size, std::string& error);
std::FILE* openPrivate(const std::string& path, std::string& error);

} // namespace kinovex::panel

#endif
