// The library prints a line of its own on standard output at every failed serial open: once a
// second while a port is missing. The panel logs the controller's state changes itself, once
// each, so the library's output goes to the null device and the panel's own lines go through a
// copy of the original standard output.
#ifndef KINOVEX_PANEL_LIBRARY_OUTPUT_H
#define KINOVEX_PANEL_LIBRARY_OUTPUT_H

#include <cstdio>

namespace kinovex::panel {

// Call before any library call; returns the stream for the panel's own lines (stdout itself
// when the descriptors cannot be rearranged).
std::FILE* quietLibraryOutput();

} // namespace kinovex::panel

#endif
