#ifndef KINOVEX_THREAD_ANNOTATIONS_H
#define KINOVEX_THREAD_ANNOTATIONS_H

// Which lock guards what, for clang's thread-safety analysis (-Wthread-safety, on in every clang
// build): a field read or written without its lock, a function called without the lock it
// requires, or a lock left held, is then a warning, so an error. Empty for other compilers.

#if defined(__clang__)
#define KINOVEX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KINOVEX_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define KINOVEX_CAPABILITY(name) KINOVEX_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from construction to destruction.
#define KINOVEX_SCOPED_CAPABILITY KINOVEX_THREAD_ANNOTATION(scoped_lockable)
// A field read and written only with the lock held.
#define KINOVEX_GUARDED_BY(lock) KINOVEX_THREAD_ANNOTATION(guarded_by(lock))
// A function called only with the lock held, or only without it.
#define KINOVEX_REQUIRES(...) KINOVEX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KINOVEX_EXCLUDES(...) KINOVEX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the lock, or gives it back.
#define KINOVEX_ACQUIRE(...) KINOVEX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KINOVEX_RELEASE(...) KINOVEX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that returns the lock it is given.
#define KINOVEX_RETURN_CAPABILITY(x) KINOVEX_THREAD_ANNOTATION(lock_returned(x))
// The lock's own implementation, which the analysis cannot follow into the system's calls.
#define KINOVEX_NO_THREAD_SAFETY_ANALYSIS KINOVEX_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif
