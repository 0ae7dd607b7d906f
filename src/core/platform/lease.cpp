#include "core/platform/lease.h"

#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

/// The signal by which the kernel tells of a break, which names the descriptor. Without one of our own the kernel sends
/// SIGIO, which ends the process unless something handles it, and so it does where it cannot queue this one.
int break_signal() { return SIGRTMIN + 4; }

/// Gives up the lease that the kernel asks back. The descriptor's number could have been closed and given to another
/// file since, whose lease then ends too: that one counts as broken, which keeps more, never less.
void on_break(int /*signal*/, siginfo_t* info, void* /*context*/) {
  const int error = errno;
  fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
  errno = error;
}

/// Where the kernel cannot queue the break's own signal, as when the account's queue of pending signals is full, it
/// sends SIGIO in its place, which names no descriptor: every lease that is being broken is given up then. A lease
/// that is being broken reads as what it becomes, and one that holds as a read lease.
void on_sigio(int /*signal*/) {
  const int error = errno;
  rlimit limit{};
  const rlim_t descriptors = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  for (rlim_t descriptor = 0; descriptor < descriptors; ++descriptor) {
    const int number = static_cast<int>(descriptor);
    if (fcntl(number, F_GETLEASE) == F_UNLCK) fcntl(number, F_SETLEASE, F_UNLCK);
  }
  errno = error;
}

/// Whether breaks are answered, which is set up once before the first lease.
bool breaks_answered() {
  static const bool answered = [] {
    struct sigaction action = {};
    action.sa_sigaction = on_break;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    struct sigaction fallback = {};
    fallback.sa_handler = on_sigio;
    fallback.sa_flags = SA_RESTART;
    sigemptyset(&fallback.sa_mask);
    return sigaction(break_signal(), &action, nullptr) == 0 && sigaction(SIGIO, &fallback, nullptr) == 0;
  }();
  return answered;
}

/// What a refused lease says of the file's other open files.
Writers refusal(int error) { return error == EAGAIN || error == EWOULDBLOCK ? Writers::some : Writers::unknown; }

bool same_file(const struct stat& first, const struct stat& second) {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

Lease Lease::take(const File& folder, const std::string& name) {
  if (!breaks_answered()) return {std::nullopt, Writers::unknown, ENOSYS};
  // Without waiting for another's lease, whose holder may never give it up within the kernel's time.
  const int descriptor = openat(folder.descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return {std::nullopt, refusal(errno), errno};
  File file(descriptor);
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return {std::nullopt, Writers::unknown};
  // The break is told to this thread, which takes no lease that it does not answer; the signal is set before the lease
  // so that no break comes as SIGIO.
  const f_owner_ex owner = {.type = F_OWNER_TID, .pid = gettid()};
  if (fcntl(descriptor, F_SETSIG, break_signal()) != 0 || fcntl(descriptor, F_SETLEASE, F_RDLCK) != 0) {
    return {std::nullopt, refusal(errno), errno};
  }
  fcntl(descriptor, F_SETOWN_EX, &owner);
  return {std::move(file), Writers::none};
}

Writers Lease::writers() const {
  if (refused_ != Writers::none) return refused_;
  // A broken lease is gone, or is being broken: either way the kernel no longer names it a read lease.
  return fcntl(file_->descriptor(), F_GETLEASE) == F_RDLCK ? Writers::none : Writers::some;
}

bool Lease::is_at(const File& folder, const std::string& name) const {
  if (!file_) return false;  // Given up at once when it could not be taken.
  struct stat leased;
  struct stat named;
  return fstat(file_->descriptor(), &leased) == 0 &&
         fstatat(folder.descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(leased, named);
}

}  // namespace korvane
