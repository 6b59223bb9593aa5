// The library prints a line of its own on standard output at every failed serial open ("unable
// to open comport"): once a second while a port is missing in the panel's reads, and in the
// middle of kinovex-motion's results. Those programs say what went wrong themselves, so the
// library's output goes to the null device and their own lines go through a copy of the original
// standard output. (KinovexCommand keeps the library's lines: its output is fixed.)
#ifndef KINOVEX_CLI_LIBRARY_OUTPUT_H
#define KINOVEX_CLI_LIBRARY_OUTPUT_H

#include <cstdio>

namespace kinovex::cli {

// Call before any library call; returns the stream for the program's own lines (stdout itself
// when the descriptors cannot be rearranged).
std::FILE* quietLibraryOutput();

} // namespace kinovex::cli

#endif
