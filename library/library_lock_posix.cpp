// The library lock on Linux: an error-checking pthread mutex that a forked child can use.
//
// fork() copies the lock as it stands, held or not, into a child with one thread; had another
// thread of the parent been inside a call, the child's first call would wait for ever. So the
// lock is taken before fork() (a call in progress ends first: every call has a limit), released
// in the parent afterwards and made new in the child, which then runs the binary's hook
// (afterForkInChild) to drop what it holds.
#include "library_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

namespace kinovex {

namespace {

pthread_mutex_t mutex;
pthread_once_t setUpOnce = PTHREAD_ONCE_INIT;
// A fork from a signal handler that interrupted a call finds the lock held by its own thread.
bool forkingThreadHeldIt = false;

void makeMutex() {
    // Error-checking: a second take by the owner reports EDEADLK instead of hanging.
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void beforeFork() {
    forkingThreadHeldIt = pthread_mutex_lock(&mutex) == EDEADLK;
}

void afterForkInParent() {
    if (!forkingThreadHeldIt) {
        pthread_mutex_unlock(&mutex);
    }
}

void afterForkInChildLock() {
    // The child's one thread is not the owner the mutex records (the thread id changed), so it
    // could not unlock it: a fresh mutex replaces it.
    makeMutex();
    afterForkInChild();
}

void setUp() {
    makeMutex();
    pthread_atfork(beforeFork, afterForkInParent, afterForkInChildLock);
}

} // namespace

// The analysis cannot see the system's lock calls take and give back libraryLock.
void lockLibrary() KINOVEX_NO_THREAD_SAFETY_ANALYSIS {
    pthread_once(&setUpOnce, setUp);
    if (pthread_mutex_lock(&mutex) == EDEADLK) {
        std::fputs("kinovex: the library lock was taken again by the thread holding it\n", stderr);
        std::abort();
    }
}

void unlockLibrary() KINOVEX_NO_THREAD_SAFETY_ANALYSIS {
    pthread_mutex_unlock(&mutex);
}

} // namespace kinovex
