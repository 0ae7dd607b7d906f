#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

namespace korvane {

/// A value together with the mutex that guards it: the only way to the value is through the lock.
template <typename T>
class Locked {
 public:
  /// Access to the value, for as long as the guard lives.
  template <typename Value>
  class Guard {
   public:
    Guard(std::mutex& mutex, Value& value) : lock_(mutex), value_(&value) {}
    Value* operator->() const { return value_; }
    Value& operator*() const { return *value_; }

    /// Lets go of the lock until `ready()`, which is asked with the lock held.
    void wait(std::condition_variable& changed, auto ready) { changed.wait(lock_, ready); }
    /// The same, giving up after `patience`. Returns the last answer of `ready()`.
    bool wait_for(std::condition_variable& changed, auto patience, auto ready) {
      return changed.wait_for(lock_, patience, ready);
    }

   private:
    std::unique_lock<std::mutex> lock_;
    Value* value_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  [[nodiscard]] Guard<T> lock() { return {mutex_, value_}; }
  [[nodiscard]] Guard<const T> lock() const { return {mutex_, value_}; }

  [[nodiscard]] T copy() const { return *lock(); }
  /// Returns the previous value, which is thus destroyed outside the lock.
  T replace(T value) { return std::exchange(*lock(), std::move(value)); }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace korvane
