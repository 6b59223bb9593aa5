// libkinovex-ext links the library's lock archive for a lock of its own (library_lock.h); it
// holds no serial port, so a forked child has nothing to drop once the lock is made new there.
#include "library_lock.h"

void kinovex::afterForkInChild() {}
