// The library lock on Linux: a recursive pthread mutex that a forked child can use.
//
// fork() copies the lock as it stands, held or not, into a child with one thread; had another
// thread of the parent been inside a call, the child's first call would wait for ever. So the
// lock is taken before fork() (a call in progress ends first: every call has a limit), released
// in the parent afterwards and made new in the child. The child then drops the serial ports that
// a caller of the driver's functions left open: they share the parent's open file and its flock,
// and a child that kept them would keep the parent's lock on the port after the parent closed it.
#include "library_lock.h"

#include "serial/rs232.h"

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

void afterForkInChild() {
    // The child's one thread is not the owner the mutex records (the thread id changed), so it
    // could not unlock it: a fresh mutex replaces it.
    makeMutex();
    rs232::dropPortsInForkedChild();
}

void setUp() {
    makeMutex();
    pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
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
