// Loaded into the server in front of the C library, by LD_PRELOAD, so that a test can act at the moment that the
// server exchanges two names, or have the exchange that undoes another fail.
//
// KORVANE_EXCHANGE_GATE names a pipe (a FIFO) that the first exchange waits on, for a byte before it and for another
// byte or the pipe's end after it. KORVANE_EXCHANGE_BACK_FAILS is an error number: every second exchange, the one that
// would undo the one before, then fails with it and changes nothing. Where the file system cannot exchange names, as
// bindfs cannot, KORVANE_EXCHANGE_GATE_PLAIN has every exchange refused as there, and the gate hold the first rename to
// or from a draft's name instead, the first step of what stands for the exchange there.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
using Renameat = int (*)(int, const char*, int, const char*);

std::atomic<int> exchanges{0};

/// Waits for a byte from the gate's writer, or for it to close the pipe.
void wait_at(int gate) {
  char byte = 0;
  while (read(gate, &byte, 1) < 0 && errno == EINTR) {
  }
}

bool is_draft(const char* name) {
  const std::string_view text(name);
  return text.ends_with(".part");
}

/// Runs `rename` as the gate says, whose first turn is `number`.
template <typename Rename>
int gated(int number, Rename rename) {
  const char* gate_path = std::getenv("KORVANE_EXCHANGE_GATE");
  const int gate = gate_path != nullptr && number == 1 ? open(gate_path, O_RDONLY | O_CLOEXEC) : -1;
  if (gate >= 0) wait_at(gate);
  const int result = rename();
  const int error = errno;
  if (gate >= 0) {
    wait_at(gate);
    close(gate);
  }
  errno = error;
  return result;
}

bool plain() { return std::getenv("KORVANE_EXCHANGE_GATE_PLAIN") != nullptr; }

std::atomic<int> plain_renames{0};

}  // namespace

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
  static const auto real = reinterpret_cast<Renameat2>(dlsym(RTLD_NEXT, "renameat2"));
  const auto rename = [&] { return real(from_folder, from, to_folder, to, flags); };
  if ((flags & RENAME_EXCHANGE) == 0) {
    if (!plain() || (!is_draft(from) && !is_draft(to))) return rename();
    return gated(++plain_renames, rename);
  }
  if (plain()) {
    errno = EINVAL;  // As such a file system answers.
    return -1;
  }
  const int number = ++exchanges;
  const char* failure = std::getenv("KORVANE_EXCHANGE_BACK_FAILS");
  if (failure != nullptr && number % 2 == 0) {
    errno = std::atoi(failure);
    return -1;
  }
  return gated(number, rename);
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  static const auto real = reinterpret_cast<Renameat>(dlsym(RTLD_NEXT, "renameat"));
  const auto rename = [&] { return real(from_folder, from, to_folder, to); };
  if (!plain() || (!is_draft(from) && !is_draft(to))) return rename();
  return gated(++plain_renames, rename);
}
