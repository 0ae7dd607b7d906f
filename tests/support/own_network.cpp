#include "support/own_network.h"

#include <fstream>
#include <thread>

#include <fmt/ranges.h>
#include <sched.h>
#include <unistd.h>

#include "core/files.h"
#include "core/panic.h"
#include "core/platform/process.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

Path ip_program() {
  for (const char* path : {"/usr/sbin/ip", "/usr/bin/ip", "/sbin/ip", "/bin/ip"}) {
    if (fs::exists(path)) return path;
  }
  panic("no ip program: install iproute2");
}

void ip(const std::vector<std::string>& arguments) {
  const TempDir scratch;
  std::vector<std::string> command = {ip_program().string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  ChildProcess program(command, {}, scratch / "console");
  if (program.wait() != 0) {
    panic(fmt::format("ip {} failed: {}", fmt::join(arguments, " "), read_file(scratch / "console").value_or("")));
  }
}

/// Runs `ip` in the calling thread's namespace.
void set_up() {
  ip({"link", "set", "lo", "up"});
  // A dummy device is what such a test would have. A kernel built without it has bridges, which with no port are the
  // same: their addresses are the machine's own, and nothing goes out.
  const TempDir scratch;
  ChildProcess dummy({ip_program().string(), "link", "add", OWN_DEVICE, "type", "dummy"}, {}, scratch / "console");
  if (dummy.wait() != 0) ip({"link", "add", OWN_DEVICE, "type", "bridge"});
  // No link-local address, so that IPv6 sends no greeting of its own.
  ip({"link", "set", OWN_DEVICE, "addrgenmode", "none"});
  ip({"link", "set", OWN_DEVICE, "up"});
  ip({"address", "add", fmt::format("{}/24", OWN_V4), "dev", OWN_DEVICE});
  ip({"address", "add", fmt::format("{}/64", OWN_V6), "dev", OWN_DEVICE, "nodad"});
  // Each namespace has its own; this one lets the account `nobody` serve pages on ports 80 and 443.
  std::ofstream ports("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  if (!(ports << "0\n" << std::flush)) panic("could not open the low ports to every account");
}

}  // namespace

bool run_in_own_network(const std::function<void()>& test) {
  if (geteuid() != 0) return false;
  // A namespace is a thread's own: the test's other threads, and the programs that they start, stay outside.
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0) panic(fmt::format("no network namespace: {}", last_os_error()));
    set_up();
    test();
  }).join();
  return true;
}

}  // namespace korvane
