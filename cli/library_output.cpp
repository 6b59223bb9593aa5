/*
 * Duplicates descriptor 1 into a stream of its own, then points descriptor 1 at the null device.
 */
#include "library_output.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
constexpr const char* kNullDevice = "NUL";
#else
#include <unistd.h>
constexpr const char* kNullDevice = "/dev/null";
#endif

namespace kinovex::cli {

std::FILE* quietLibraryOutput() {
    // Text still buffered in stdout has to leave now: flushed after the dup2, it would go to the
    // null device.
    std::fflush(stdout);
    const int copy = dup(1);
    if (copy < 0) {
        return stdout;
    }
    std::FILE* own = fdopen(copy, "w");
    const int null = open(kNullDevice, O_WRONLY);
    // dup2 is tried last, so when any step fails descriptor 1 is still the original and stdout
    // remains usable.
    if (own == nullptr || null < 0 || dup2(null, 1) < 0) {
        if (own != nullptr) {
            std::fclose(own);
        } else {
            close(copy);
        }
        if (null >= 0) {
            close(null);
        }
        return stdout;
    }
    close(null);
    return own;
}

} // namespace kinovex::cli
