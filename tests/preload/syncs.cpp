// Loaded into the server in front of the C library, by LD_PRELOAD, so that a test can have syncs fail.
//
// KORVANE_FAILING_SYNCS is a number N: every Nth `fsync` or `fdatasync` of the process fails with EIO, and does
// nothing.
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <unistd.h>

namespace {

using Sync = int (*)(int);

std::atomic<int> syncs{0};

bool fails_now() {
  static const int every = [] {
    const char* text = std::getenv("KORVANE_FAILING_SYNCS");
    return text == nullptr ? 0 : std::atoi(text);
  }();
  return every > 0 && ++syncs % every == 0;
}

}  // namespace

extern "C" int fsync(int descriptor) {
  static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
  if (!fails_now()) return real(descriptor);
  errno = EIO;
  return -1;
}

extern "C" int fdatasync(int descriptor) {
  static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
  if (!fails_now()) return real(descriptor);
  errno = EIO;
  return -1;
}
