// Loaded into the server in front of the C library, by LD_PRELOAD, so that a test can act at the moment that the
// server exchanges two names, or have the exchange that undoes another fail.
//
// KORVANE_EXCHANGE_GATE names a pipe (a FIFO) that the first exchange waits on, for a byte before it and for another
// byte or the pipe's end after it. KORVANE_EXCHANGE_BACK_FAILS is an error number: every second exchange, the one that
// would undo the one before, then fails with it and changes nothing.
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);

std::atomic<int> exchanges{0};

/// Waits for a byte from the gate's writer, or for it to close the pipe.
void wait_at(int gate) {
  char byte = 0;
  while (read(gate, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
  static const auto real = reinterpret_cast<Renameat2>(dlsym(RTLD_NEXT, "renameat2"));
  if ((flags & RENAME_EXCHANGE) == 0) return real(from_folder, from, to_folder, to, flags);
  const int number = ++exchanges;
  const char* failure = std::getenv("KORVANE_EXCHANGE_BACK_FAILS");
  if (failure != nullptr && number % 2 == 0) {
    errno = std::atoi(failure);
    return -1;
  }
  const char* gate_path = std::getenv("KORVANE_EXCHANGE_GATE");
  const int gate = gate_path != nullptr && number == 1 ? open(gate_path, O_RDONLY | O_CLOEXEC) : -1;
  if (gate >= 0) wait_at(gate);
  const int result = real(from_folder, from, to_folder, to, flags);
  const int error = errno;
  if (gate >= 0) {
    wait_at(gate);
    close(gate);
  }
  errno = error;
  return result;
}
