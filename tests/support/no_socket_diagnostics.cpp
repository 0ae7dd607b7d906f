/*
 * Runs a function on a thread whose seccomp filter makes `socket` fail with EPERM for the netlink
 * family.
 */
#include "support/no_socket_diagnostics.h"

#include <cerrno>
#include <cstddef>
#include <thread>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

namespace korvane {

bool run_without_socket_diagnostics(const std::function<void()>& test) {
  bool ran = false;
  // A filter is a thread's own, and passes to the programs that it starts.
  std::thread([&] {
    // Jump offsets count from the next instruction: another system call skips 3 and another family
    // skips 1, both landing on the final ALLOW.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program = {.len = std::size(filter), .filter = filter};
    // Without root, the kernel accepts a filter only after no-new-privileges is set, so that call
    // comes first.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      return;
    }
    ran = true;
    test();
  }).join();
  return ran;
}

}  // namespace korvane
