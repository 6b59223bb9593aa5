#include "trace.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace kinovex::trace {

bool enabled() {
    const char* value = std::getenv("KINOVEX_DEBUG");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

std::FILE* stream() {
    return enabled() ? stderr : nullptr;
}

void line(const char* format, ...) {
    if (!enabled()) {
        return;
    }
    // Composed first and written with one call, so that the line stays whole next to other
    // output on standard error.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "kinovex: %s\n", text);
}

} // namespace kinovex::trace
