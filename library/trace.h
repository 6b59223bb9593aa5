#ifndef KINOVEX_TRACE_H
#define KINOVEX_TRACE_H

// The opt-in diagnostic trace: with KINOVEX_DEBUG set to anything but "" or "0", the layers say on
// standard error what they are doing ("kinovex: usb: ..."). Unset, nothing here prints anything.
// The variable is read on every call, so a program may switch the trace between operations.

#include <cstdio>

#if defined(__GNUC__)
#define KINOVEX_TRACE_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define KINOVEX_TRACE_FORMAT
#endif

namespace kinovex::trace {

bool enabled();

// Standard error while the trace is on, null otherwise: for units that take an optional stream.
std::FILE* stream();

// One line "kinovex: <text>\n" on standard error while the trace is on.
void line(const char* format, ...) KINOVEX_TRACE_FORMAT;

} // namespace kinovex::trace

#endif
