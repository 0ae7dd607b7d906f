#pragma once

#include <mutex>

#include "core/thread_safety.h"

namespace korvane {

/// A `std::mutex` that the thread-safety analysis knows as a lock, for the members that it guards
/// (`KORVANE_GUARDED_BY`) and the functions that are called with it held (`KORVANE_REQUIRES`).
class KORVANE_CAPABILITY("mutex") Mutex {
 public:
  void lock() KORVANE_ACQUIRE() { mutex_.lock(); }
  void unlock() KORVANE_RELEASE() { mutex_.unlock(); }

  /// Has the analysis count this held from here where it cannot see that it is: in a lambda that runs with it held, or
  /// after `MutexLock::lock()`. It checks nothing.
  void assume_held() const KORVANE_ASSERT_CAPABILITY(this) {}

 private:
  friend class MutexLock;

  std::mutex mutex_;
};

/// Holds a `Mutex` from its making to its end, for the analysis too. It is a `std::unique_lock`, which a
/// `std::condition_variable` waits with and which a function may be handed to let go of the mutex for a while and take
/// it again: the analysis counts the mutex held until the lock's end all the same, and does not check what is done
/// between `unlock()` and `lock()`.
class KORVANE_SCOPED_CAPABILITY MutexLock : public std::unique_lock<std::mutex> {
 public:
  explicit MutexLock(Mutex& mutex) KORVANE_ACQUIRE(mutex) : std::unique_lock<std::mutex>(mutex.mutex_) {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() KORVANE_RELEASE() = default;
};

}  // namespace korvane
