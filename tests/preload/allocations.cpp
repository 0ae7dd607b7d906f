// Loaded into the server in front of the C library, by LD_PRELOAD, so that a test can have allocations fail on one
// thread, at a moment of its choosing.
//
// KORVANE_FAILING_THREAD names the thread, as it names itself, and KORVANE_FAILING_ALLOCATIONS a file. Once the file is
// there, the next allocation on a thread of that name takes it away, and fails with as many after it as the file holds
// in all (one where it is empty): a `malloc`, which returns null, or an `operator new`, which throws. The standard
// library's `new` allocates through `malloc`, a sanitizer's does not, and each counts once.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

using Malloc = void* (*)(std::size_t);
using New = void* (*)(std::size_t);
using SetName = int (*)(pthread_t, const char*);

constexpr std::size_t LONGEST_NAME = 15;

/// Whether this thread's name is the failing one. Of the initial model, which takes no memory to find.
[[gnu::tls_model("initial-exec")]] thread_local bool is_failing_thread = false;
/// The allocations still to fail on this thread.
[[gnu::tls_model("initial-exec")]] thread_local int failures_left = 0;
/// Set while this thread looks for the real `malloc`, which may allocate itself.
[[gnu::tls_model("initial-exec")]] thread_local bool is_resolving = false;
/// Set within an `operator new`, which has counted already.
[[gnu::tls_model("initial-exec")]] thread_local bool is_in_new = false;

std::atomic<Malloc> real_malloc{nullptr};

/// The number that the file holds, at least 1.
int failures_in(const char* path) {
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return 1;
  std::array<char, 16> text{};
  const ssize_t size = read(file, text.data(), text.size() - 1);
  close(file);
  return size > 0 ? std::max(1, std::atoi(text.data())) : 1;
}

/// Whether this allocation is to fail. The thread that removes the file takes the failures that it holds.
bool fails_now() {
  if (!is_failing_thread) return false;
  if (failures_left == 0) {
    static const char* const trigger = std::getenv("KORVANE_FAILING_ALLOCATIONS");
    if (trigger == nullptr || access(trigger, F_OK) != 0) return false;
    const int failures = failures_in(trigger);
    if (unlink(trigger) != 0) return false;
    failures_left = failures;
  }
  --failures_left;
  return true;
}

Malloc next_malloc() {
  Malloc next = real_malloc.load(std::memory_order_acquire);
  if (next != nullptr) return next;
  is_resolving = true;
  next = reinterpret_cast<Malloc>(dlsym(RTLD_NEXT, "malloc"));
  is_resolving = false;
  real_malloc.store(next, std::memory_order_release);
  return next;
}

/// Allocates through `next`, the `operator new` that follows this library's: the standard library's or a sanitizer's.
void* allocate(std::size_t size, New next) {
  if (fails_now()) throw std::bad_alloc();
  struct InNew {
    InNew() { is_in_new = true; }
    ~InNew() { is_in_new = false; }
  } const in_new;
  return next(size);
}

}  // namespace

void* operator new(std::size_t size) {
  static const auto next = reinterpret_cast<New>(dlsym(RTLD_NEXT, "_Znwm"));
  return allocate(size, next);
}

void* operator new[](std::size_t size) {
  static const auto next = reinterpret_cast<New>(dlsym(RTLD_NEXT, "_Znam"));
  return allocate(size, next);
}

extern "C" void* malloc(std::size_t size) {
  if (is_resolving) return __libc_malloc(size);
  if (!is_in_new && fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return next_malloc()(size);
}

extern "C" int pthread_setname_np(pthread_t thread, const char* name) {
  static const auto real = reinterpret_cast<SetName>(dlsym(RTLD_NEXT, "pthread_setname_np"));
  if (pthread_equal(thread, pthread_self()) != 0) {
    const char* failing = std::getenv("KORVANE_FAILING_THREAD");
    is_failing_thread = failing != nullptr && std::strncmp(name, failing, LONGEST_NAME) == 0;
  }
  return real(thread, name);
}
