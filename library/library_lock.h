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

namespace kinovex {

// Recursive, so that a thread taking it again cannot deadlock itself.
void lockLibrary();
void unlockLibrary();

// Held from construction to the end of the scope.
class LibraryLock {
  public:
    LibraryLock() { lockLibrary(); }
    ~LibraryLock() { unlockLibrary(); }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;
};

} // namespace kinovex

#endif
