#include "library_lock.h"

namespace kinovex {

std::recursive_mutex& libraryMutex() {
    // Built on first use, so that a call from another library's static initialiser finds it.
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace kinovex
