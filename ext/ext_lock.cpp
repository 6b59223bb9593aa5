// libkinovex-ext's own lock on Linux, behind the library's lock seam (library_lock.h): it
// serialises this library's calls. It holds no serial port, so unlike libkinovexWin's it has
// nothing to drop in a forked child; it is made new there, so that a fork while another thread
// lists controllers leaves the child's calls free. (Windows has no fork: there the DLL links the
// lock archive, library_lock_win32.cpp, a copy of its own.)
#include "library_lock.h"

#include <pthread.h>

namespace kinovex {

namespace {

pthread_mutex_t mutex;
pthread_once_t setUpOnce = PTHREAD_ONCE_INIT;

void makeMutex() {
    pthread_mutexattr_t recursive;
    pthread_mutexattr_init(&recursive);
    pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &recursive);
    pthread_mutexattr_destroy(&recursive);
}

void beforeFork() {
    pthread_mutex_lock(&mutex);
}

void afterForkInParent() {
    pthread_mutex_unlock(&mutex);
}

void setUp() {
    makeMutex();
    pthread_atfork(beforeFork, afterForkInParent, makeMutex);
}

} // namespace

void lockLibrary() {
    pthread_once(&setUpOnce, setUp);
    pthread_mutex_lock(&mutex);
}

void unlockLibrary() {
    pthread_mutex_unlock(&mutex);
}

} // namespace kinovex
