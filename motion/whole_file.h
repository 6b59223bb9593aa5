// Reading a file whole, and writing one so that it is never seen half written: a temporary file
// in the same folder, flushed to the disk, then renamed over the old one.
#ifndef KINOVEX_MOTION_WHOLE_FILE_H
#define KINOVEX_MOTION_WHOLE_FILE_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace kinovex::motion {

// A motion file is text for people to edit; anything larger is a mistake.
constexpr std::size_t kMaxFileBytes = 4u << 20;

enum class ReadResult { Ok, Missing, Failed };

// Missing only when the file does not exist; Failed with a message for every other fault: a
// folder, anything but a regular file (a FIFO would wait for a writer for ever), a file over
// kMaxFileBytes. Platform code opens the file; readOpened reads and closes it.
ReadResult readWhole(const std::string& path, std::string& text, std::string& error);
ReadResult readOpened(std::FILE* file, const std::string& path, std::string& text,
                      std::string& error);

// Writes text to path whole or not at all; on failure the old file is untouched and no
// temporary file is left. Platform code: whole_file_posix.cpp, whole_file_win32.cpp.
bool writeWhole(const std::string& path, const std::string& text, std::string& error);

} // namespace kinovex::motion

#endif
