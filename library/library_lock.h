#ifndef KINOVEX_LIBRARY_LOCK_H
#define KINOVEX_LIBRARY_LOCK_H

// One lock for the whole library. Every exported function that touches shared state (the
// transport selection, the serial port table and its line settings, the devices) holds it for
// its whole run, so calls from several threads run one at a time and never see each other's
// half-done work: two threads can no longer race in OpenComport's close-and-reopen and leak a
// descriptor that keeps the port locked. It is recursive because the public operations call
// the transports, which call the driver, all of them exported and locked in their own right.

#include <mutex>

namespace kinovex {

std::recursive_mutex& libraryMutex();

// Held from construction to the end of the scope.
class LibraryLock {
  public:
    LibraryLock() : hold_(libraryMutex()) {}

  private:
    std::lock_guard<std::recursive_mutex> hold_;
};

} // namespace kinovex

#endif
