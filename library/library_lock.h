#ifndef KINOVEX_LIBRARY_LOCK_H
#define KINOVEX_LIBRARY_LOCK_H

// One lock for the whole library. The exported layer (KinovexLib.cpp) takes it once in every
// exported function that touches shared state (the transport selection, the serial port table
// and its line settings, the devices) and holds it for the whole call; nothing below that layer
// locks. So calls from several threads run one at a time and never see each other's half-done
// work.
//
// A seam chosen at link time: library_lock_posix.cpp, which keeps the lock usable in a child of
// fork(), or library_lock_win32.cpp; a test may link its own implementation to count the takes.
// libkinovexWin and libkinovex-ext each link their own copy, so each has a lock of its own.

#include "thread_annotations.h"

namespace kinovex {

// The lock as the thread-safety analysis names it: declared, never defined, since only the
// analysis refers to it.
struct KINOVEX_CAPABILITY("mutex") LibraryMutex {};
extern LibraryMutex libraryLock;

// Not recursive: nothing below the exported layer takes it, so a thread that takes it again has
// called an exported function from inside another. That ends the program with a message on
// standard error rather than a deadlock.
void lockLibrary() KINOVEX_ACQUIRE(libraryLock);
void unlockLibrary() KINOVEX_RELEASE(libraryLock);

// Defined by the binary that links the POSIX lock, called in a forked child once the lock is
// new, with one thread and nothing else safe to call but close(): libkinovexWin drops the serial
// ports it holds (serial/rs232.cpp), libkinovex-ext has nothing to drop. A link-time hook, so
// that the lock knows no driver.
void afterForkInChild();

// Held from construction to the end of the scope.
class KINOVEX_SCOPED_CAPABILITY LibraryLock {
  public:
    LibraryLock() KINOVEX_ACQUIRE(libraryLock) { lockLibrary(); }
    ~LibraryLock() KINOVEX_RELEASE() { unlockLibrary(); }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;
};

} // namespace kinovex

#endif
