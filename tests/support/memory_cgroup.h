// A memory cgroup that a test makes for the processes it starts, of whichever version the system has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace korvane {

class MemoryCgroup {
 public:
  /// A new cgroup below this process's own, limited to `limit` bytes. None, and why in `reason`, when this process may
  /// not make one: without root, or without a writable cgroup file system that has the memory controller.
  static std::optional<MemoryCgroup> make(std::uint64_t limit, std::string& reason);

  MemoryCgroup(MemoryCgroup&& other) noexcept : folder_(std::exchange(other.folder_, {})), version_(other.version_) {}
  MemoryCgroup& operator=(MemoryCgroup&& other) noexcept {
    std::swap(folder_, other.folder_);
    std::swap(version_, other.version_);
    return *this;
  }
  /// Removes the cgroup, which the processes in it must have left by then.
  ~MemoryCgroup();

  /// Moves a process in. Its later allocations count toward the limit.
  bool add(int process) const;

  /// Of the processes in it: what they hold now, and the most that they ever held at once.
  std::uint64_t usage() const;
  std::uint64_t peak() const;

  int version() const { return version_; }

 private:
  MemoryCgroup(std::string folder, int version) : folder_(std::move(folder)), version_(version) {}

  std::string folder_;
  int version_ = 0;
};

}  // namespace korvane
