// A std::mutex and its lock as clang's thread-safety analysis sees them, so that the fields the
// device worker guards with its mutex are checked (thread_annotations.h). The lock can be given
// back and taken again around a library call, and hands its std::unique_lock to condition
// variables and to the parts that release it around their own calls.
#ifndef KINOVEX_PANEL_ANNOTATED_MUTEX_H
#define KINOVEX_PANEL_ANNOTATED_MUTEX_H

#include "thread_annotations.h"

#include <mutex>

namespace kinovex::panel {

class KINOVEX_CAPABILITY("mutex") Mutex {
  public:
    void lock() KINOVEX_ACQUIRE() { mutex_.lock(); }
    void unlock() KINOVEX_RELEASE() { mutex_.unlock(); }
    std::mutex& native() { return mutex_; }

  private:
    std::mutex mutex_;
};

class KINOVEX_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) KINOVEX_ACQUIRE(mutex) : lock_(mutex.native()) {}
    ~MutexLock() KINOVEX_RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void lock() KINOVEX_ACQUIRE() { lock_.lock(); }
    void unlock() KINOVEX_RELEASE() { lock_.unlock(); }
    // For a condition variable's wait, or a part that gives the lock back around a call and
    // takes it again before it returns.
    std::unique_lock<std::mutex>& native() { return lock_; }

  private:
    std::unique_lock<std::mutex> lock_;
};

} // namespace kinovex::panel

#endif
