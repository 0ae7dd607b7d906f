#include "support/idle_connections.h"

#include <csignal>
#include <sstream>
#include <thread>

#include <pwd.h>
#include <unistd.h>

#include "core/files.h"
#include "core/panic.h"
#include "support/eventually.h"

namespace korvane {
namespace {

/// Arguments: the port, how many, and "reopen" or "keep". It holds them until it gets SIGUSR1, and may use as many
/// descriptors as its account may.
constexpr const char* HOLDER_IN_PYTHON = R"(
import resource, selectors, signal, socket, sys
port, count, reopen = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "reopen"
stopped = False
def stop(*_):
    global stopped
    stopped = True
signal.signal(signal.SIGUSR1, stop)
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
watched = selectors.DefaultSelector()
opened = 0
class Stream(socket.socket):
    pass
def connect():
    global opened
    stream = Stream()
    stream.index = opened
    opened += 1
    stream.connect(("127.0.0.1", port))
    stream.setblocking(False)
    watched.register(stream, selectors.EVENT_READ)
for _ in range(count):
    connect()
print("held", flush=True)
closed = 0
while not stopped:
    for key, _ in watched.select(0.1):
        watched.unregister(key.fileobj)
        key.fileobj.close()
        closed += 1
        if reopen:
            connect()
print("closed", closed, flush=True)
print("open", *sorted(key.fileobj.index for key in watched.get_map().values()), flush=True)
)";

}  // namespace

bool IdleConnections::can_be_another_account() { return geteuid() == 0; }

IdleConnections::IdleConnections(std::uint16_t port, int count, bool reopen, bool as_another_account) {
  std::vector<std::string> command = {"/usr/bin/python3",    "-c",
                                      HOLDER_IN_PYTHON,      std::to_string(port),
                                      std::to_string(count), reopen ? "reopen" : "keep"};
  if (as_another_account) {
    if (!can_be_another_account()) panic("only root can hold connections as another account");
    const passwd* const nobody = getpwnam("nobody");
    if (nobody == nullptr) panic("there is no account called nobody");
    command.insert(command.begin(), {"/usr/bin/setpriv", fmt::format("--reuid={}", nobody->pw_uid),
                                     fmt::format("--regid={}", nobody->pw_gid), "--clear-groups"});
  }
  process_.emplace(command, Environment{}, folder_ / "console.txt");
  // A server that takes a thread for each may be slow to let them all in.
  const auto deadline = Clock::now() + 5 * PATIENCE;
  while (!console().contains("held\n")) {
    if (Clock::now() > deadline || process_->exit_status()) {
      panic(fmt::format("the connections were not all opened: {}", console()));
    }
    std::this_thread::sleep_for(10ms);
  }
}

IdleConnections::Outcome IdleConnections::outcome() {
  kill(process_->id(), SIGUSR1);
  const int status = process_->wait();
  std::istringstream output(console());
  std::string word;
  Outcome outcome;
  if (status != 0 || !(output >> word >> word >> outcome.closed_by_server >> word) || word != "open") {
    panic(fmt::format("the connections were not held: {}", console()));
  }
  for (int place = 0; output >> place;) outcome.open.push_back(place);
  return outcome;
}

std::string IdleConnections::console() const { return read_file(folder_ / "console.txt").value_or(""); }

}  // namespace korvane
