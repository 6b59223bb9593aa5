/*
 * Reads an open file to its end into a string, under a size limit, and closes it on every path.
 */
#include "whole_file.h"

#include "json_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kinovex::motion {

ReadResult readOpened(std::FILE* file, const std::string& path, std::string& text,
                      std::string& error) {
    text.clear();
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
        // Tested after each chunk, so an oversized file is given up at most one buffer past the
        // limit.
        if (text.size() > kMaxFileBytes) {
            std::fclose(file);
            error =
                printable(path) + ": larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
            return ReadResult::Failed;
        }
    }
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may change errno.
    const int readErrno = errno;
    std::fclose(file);
    if (failed) {
        error = "cannot read " + printable(path) + ": " + std::strerror(readErrno);
        return ReadResult::Failed;
    }
    return ReadResult::Ok;
}

} // namespace kinovex::motion
