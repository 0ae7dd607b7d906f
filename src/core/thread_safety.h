// Clang's thread-safety annotations, which `-Wthread-safety` checks in the builds made with Clang (the fuzzers', and
// clang-tidy's): what a mutex guards, and which functions must be called with it held. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define KORVANE_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define KORVANE_THREAD_ANNOTATION(attribute)
#endif

/// A type whose objects are locks, such as `Mutex`.
#define KORVANE_CAPABILITY(name) KORVANE_THREAD_ANNOTATION(capability(name))
/// A type that holds a lock for as long as it lives, such as `MutexLock`.
#define KORVANE_SCOPED_CAPABILITY KORVANE_THREAD_ANNOTATION(scoped_lockable)
/// A member that is read and written only with this lock held.
#define KORVANE_GUARDED_BY(lock) KORVANE_THREAD_ANNOTATION(guarded_by(lock))
/// A function that is called only with these locks held.
#define KORVANE_REQUIRES(...) KORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
/// A function that takes these locks, or `this`, and leaves them held.
#define KORVANE_ACQUIRE(...) KORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
/// A function that lets go of these locks, or of `this`.
#define KORVANE_RELEASE(...) KORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
/// A function after whose call the lock counts as held.
#define KORVANE_ASSERT_CAPABILITY(lock) KORVANE_THREAD_ANNOTATION(assert_capability(lock))
