// Loaded into the server in front of the C library, by LD_PRELOAD, so that a test can have allocations fail on a set
// of threads, at a moment of its choosing.
//
// KORVANE_FAILING_THREAD names the threads, as each names itself, separated by commas; "main" is the process's first
// thread. An allocation is a `malloc`, `calloc` or `realloc`, or an aligned one (`aligned_alloc`, `posix_memalign`,
// `memalign`, `valloc`, `pvalloc`), which returns null or ENOMEM, or an `operator new`, plain or aligned, which
// throws. The standard library's `new` allocates through the C library's functions, a sanitizer's does not, and each
// counts once.
//
// Two triggers, each a file that the test puts there whole, by a rename:
// - KORVANE_FAILING_ALLOCATIONS names a file of text. Once it is there, the next allocation on one of those threads
//   takes it away, and fails with as many after it as the file holds in all (one where it is empty). The file may also
//   hold runs, numbers apart that alternate: so many of that thread's allocations fail, then so many pass, then so
//   many fail, and so on. "1 30 20" fails one, and 20 once 30 more have passed: a failure, say, while the panic of the
//   first is reported.
// - KORVANE_ALLOCATION_SWEEP names a file that holds a `SweepRecord`. Once it is there, every allocation on those
//   threads is counted in it, and the one whose count is `target` fails, alone; its thread's name is written beside.
//   The test reads the count, which tells whether the work reached its target.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "support/sweep_record.h"

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);

namespace {

using Malloc = void* (*)(std::size_t);
using Calloc = void* (*)(std::size_t, std::size_t);
using Realloc = void* (*)(void*, std::size_t);
using AlignedAlloc = void* (*)(std::size_t, std::size_t);
using PosixMemalign = int (*)(void**, std::size_t, std::size_t);
using Valloc = void* (*)(std::size_t);
using New = void* (*)(std::size_t);
using AlignedNew = void* (*)(std::size_t, std::align_val_t);
using SetName = int (*)(pthread_t, const char*);

using korvane::SweepRecord;

constexpr std::size_t LONGEST_NAME = 15;

/// Whether this thread's name is one of the failing ones. Of the initial model, which takes no memory to find.
[[gnu::tls_model("initial-exec")]] thread_local bool is_failing_thread = false;
/// The most runs that a trigger holds.
constexpr std::size_t MOST_RUNS = 8;
/// The runs of this thread's allocations still to come, from the trigger that it took: the first fail, the second
/// pass, and so on, each as many as it counts.
[[gnu::tls_model("initial-exec")]] thread_local std::array<int, MOST_RUNS> runs{};
/// The run under way: `MOST_RUNS` where none is.
[[gnu::tls_model("initial-exec")]] thread_local std::size_t run = MOST_RUNS;
/// Set while this thread looks for the real functions, which may allocate themselves.
[[gnu::tls_model("initial-exec")]] thread_local bool is_resolving = false;
/// Set within an `operator new`, which has counted already.
[[gnu::tls_model("initial-exec")]] thread_local bool is_in_new = false;

std::atomic<Malloc> real_malloc{nullptr};
std::atomic<SweepRecord*> sweep{nullptr};

/// Whether `name` is among the comma-separated `names`.
bool is_among(std::string_view name, std::string_view names) {
  name = name.substr(0, LONGEST_NAME);
  while (!names.empty()) {
    const std::size_t comma = std::min(names.find(','), names.size());
    if (names.substr(0, comma).substr(0, LONGEST_NAME) == name) return true;
    names.remove_prefix(std::min(comma + 1, names.size()));
  }
  return false;
}

[[gnu::constructor]] void name_the_main_thread() {
  const char* failing = std::getenv("KORVANE_FAILING_THREAD");
  is_failing_thread = failing != nullptr && is_among("main", failing);
}

/// The runs that the file holds: one of a single failure where it holds none.
std::array<int, MOST_RUNS> runs_in(const char* path) {
  std::array<int, MOST_RUNS> read_runs{1};
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return read_runs;
  std::array<char, 128> text{};
  const ssize_t size = read(file, text.data(), text.size() - 1);
  close(file);
  if (size <= 0) return read_runs;
  std::size_t count = 0;
  for (const char* at = text.data(); *at != 0 && count < MOST_RUNS;) {
    char* end = nullptr;
    const long number = std::strtol(at, &end, 10);
    if (end == at) break;
    read_runs[count++] = static_cast<int>(std::max(0L, number));
    at = end;
  }
  // A lone number is how many fail, at least one.
  if (count == 1) read_runs[0] = std::max(1, read_runs[0]);
  return read_runs;
}

/// Goes on to the next run that counts any, once the one under way has none left. False where none is left.
bool has_run() {
  while (run < MOST_RUNS && runs[run] == 0) ++run;
  return run < MOST_RUNS;
}

/// The sweep's record, once its file is there.
SweepRecord* sweep_record() {
  SweepRecord* record = sweep.load(std::memory_order_acquire);
  if (record != nullptr) return record;
  static const char* const path = std::getenv("KORVANE_ALLOCATION_SWEEP");
  if (path == nullptr) return nullptr;
  const int file = open(path, O_RDWR | O_CLOEXEC);
  if (file < 0) return nullptr;
  void* const mapped = mmap(nullptr, sizeof(SweepRecord), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  close(file);
  if (mapped == MAP_FAILED) return nullptr;
  if (sweep.compare_exchange_strong(record, static_cast<SweepRecord*>(mapped))) return record = sweep.load();
  munmap(mapped, sizeof(SweepRecord));  // Another thread mapped it first.
  return record;
}

/// Whether this allocation is to fail.
bool fails_now() {
  if (!is_failing_thread) return false;
  if (SweepRecord* const record = sweep_record()) {
    const std::int64_t count = __atomic_add_fetch(&record->count, 1, __ATOMIC_SEQ_CST);
    if (count != __atomic_load_n(&record->target, __ATOMIC_SEQ_CST)) return false;
    std::array<char, 16> name{};
    if (gettid() == getpid()) {
      std::memcpy(name.data(), "main", 5);
    } else {
      prctl(PR_GET_NAME, name.data());
    }
    std::memcpy(record->thread, name.data(), sizeof(record->thread));
    __atomic_store_n(&record->failed, 1, __ATOMIC_SEQ_CST);
    return true;
  }
  if (!has_run()) {
    static const char* const trigger = std::getenv("KORVANE_FAILING_ALLOCATIONS");
    if (trigger == nullptr || access(trigger, F_OK) != 0) return false;
    const std::array<int, MOST_RUNS> taken = runs_in(trigger);
    if (unlink(trigger) != 0) return false;
    runs = taken;
    run = 0;
    if (!has_run()) return false;
  }
  --runs[run];
  return run % 2 == 0;
}

template <typename Function>
Function resolved(const char* name) {
  is_resolving = true;
  const auto next = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
  is_resolving = false;
  return next;
}

Malloc next_malloc() {
  Malloc next = real_malloc.load(std::memory_order_acquire);
  if (next != nullptr) return next;
  next = resolved<Malloc>("malloc");
  real_malloc.store(next, std::memory_order_release);
  return next;
}

/// Allocates through `next`, the `operator new` that follows this library's: the standard library's or a sanitizer's.
template <typename Next, typename... Arguments>
void* allocate(Next next, Arguments... arguments) {
  if (fails_now()) throw std::bad_alloc();
  struct InNew {
    InNew() { is_in_new = true; }
    ~InNew() { is_in_new = false; }
  } const in_new;
  return next(arguments...);
}

/// Whether an allocation of the C library's, outside an `operator new`, is to fail; it then says ENOMEM.
bool fails_alone() {
  if (is_in_new || !fails_now()) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

void* operator new(std::size_t size) {
  static const auto next = reinterpret_cast<New>(dlsym(RTLD_NEXT, "_Znwm"));
  return allocate(next, size);
}

void* operator new[](std::size_t size) {
  static const auto next = reinterpret_cast<New>(dlsym(RTLD_NEXT, "_Znam"));
  return allocate(next, size);
}

// The standard library's allocates through `aligned_alloc`; a sanitizer's through its own allocator alone.
void* operator new(std::size_t size, std::align_val_t alignment) {
  static const auto next = reinterpret_cast<AlignedNew>(dlsym(RTLD_NEXT, "_ZnwmSt11align_val_t"));
  return allocate(next, size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
  static const auto next = reinterpret_cast<AlignedNew>(dlsym(RTLD_NEXT, "_ZnamSt11align_val_t"));
  return allocate(next, size, alignment);
}

extern "C" void* malloc(std::size_t size) {
  if (is_resolving) return __libc_malloc(size);
  if (!is_in_new && fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return next_malloc()(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
  // The dynamic linker's own look-up may call it.
  if (is_resolving) return __libc_calloc(count, size);
  static const auto next = resolved<Calloc>("calloc");
  if (!is_in_new && fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return next(count, size);
}

extern "C" void* realloc(void* block, std::size_t size) {
  if (is_resolving) return __libc_realloc(block, size);
  static const auto next = resolved<Realloc>("realloc");
  // One that frees is no allocation.
  if (size != 0 && !is_in_new && fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return next(block, size);
}

// The aligned allocations, which asio's recycling allocator makes for each handler without an allocator of its own.
// While this library looks for the real functions, the C library's `memalign` serves them all.

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
  if (is_resolving) return __libc_memalign(alignment, size);
  static const auto next = resolved<AlignedAlloc>("aligned_alloc");
  return fails_alone() ? nullptr : next(alignment, size);
}

extern "C" int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  if (is_resolving) {
    *block = __libc_memalign(alignment, size);
    return *block == nullptr ? ENOMEM : 0;
  }
  static const auto next = resolved<PosixMemalign>("posix_memalign");
  // It says its error, and leaves errno as it was.
  if (!is_in_new && fails_now()) return ENOMEM;
  return next(block, alignment, size);
}

extern "C" void* memalign(std::size_t alignment, std::size_t size) {
  if (is_resolving) return __libc_memalign(alignment, size);
  static const auto next = resolved<AlignedAlloc>("memalign");
  return fails_alone() ? nullptr : next(alignment, size);
}

extern "C" void* valloc(std::size_t size) {
  if (is_resolving) return __libc_memalign(getpagesize(), size);
  static const auto next = resolved<Valloc>("valloc");
  return fails_alone() ? nullptr : next(size);
}

extern "C" void* pvalloc(std::size_t size) {
  const auto page = static_cast<std::size_t>(getpagesize());
  if (is_resolving) return __libc_memalign(page, (size + page - 1) / page * page);
  static const auto next = resolved<Valloc>("pvalloc");
  return fails_alone() ? nullptr : next(size);
}

extern "C" int pthread_setname_np(pthread_t thread, const char* name) {
  static const auto real = reinterpret_cast<SetName>(dlsym(RTLD_NEXT, "pthread_setname_np"));
  if (pthread_equal(thread, pthread_self()) != 0) {
    const char* failing = std::getenv("KORVANE_FAILING_THREAD");
    is_failing_thread = failing != nullptr && is_among(name, failing);
  }
  return real(thread, name);
}
