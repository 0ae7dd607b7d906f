#include "support/idle_connections.h"

#include <csignal>
#include <sstream>
#include <thread>

#include <pwd.h>
#include <unistd.h>

#include "core/files.h"
#include "core/panic.h"
#include "core/text.h"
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

/// Arguments: the port, how many processes, and how many milliseconds each connection is held, with a byte sent, before
/// it is reset. Each connects and resets until the first gets SIGUSR1, which then prints how many connections they
/// made.
constexpr const char* FLOOD_IN_PYTHON = R"(
import os, signal, socket, struct, sys, time
port, workers, held = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) / 1000
linger = struct.pack("ii", 1, 0)
stopped = False
def stop(*_):
    global stopped
    stopped = True
signal.signal(signal.SIGUSR1, stop)
reader, writer = os.pipe()
children = []
for _ in range(workers):
    child = os.fork()
    if child == 0:
        os.close(reader)
        count = 0
        while not stopped:
            stream = socket.socket()
            stream.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
            stream.settimeout(2)
            try:
                stream.connect(("127.0.0.1", port))
                count += 1
                if held:
                    stream.send(b"G")
                    time.sleep(held)
            except OSError:
                pass
            stream.close()
        os.write(writer, b"%d\n" % count)
        os._exit(0)
    children.append(child)
os.close(writer)
print("flooding", flush=True)
while not stopped:
    time.sleep(0.05)
for child in children:
    os.kill(child, signal.SIGUSR1)
counts = os.fdopen(reader).read().split()
for child in children:
    os.waitpid(child, 0)
print("connected", sum(int(count) for count in counts), flush=True)
)";

/// Arguments: the port, and how many connections to keep cycling. Each connects, sends a handshake, reads the answer
/// and closes, until the process gets SIGUSR1, which then prints how many handshakes were sent.
constexpr const char* HANDSHAKES_IN_PYTHON = R"(
import asyncio, resource, signal, sys
port, connections = int(sys.argv[1]), int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
request = (b"GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           b"Sec-WebSocket-Key: S29ydmFuZSB0ZXN0IGtleQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
sent = 0
async def cycle(stopped):
    global sent
    while not stopped.done():
        writer = None
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.write(request)
            sent += 1
            await reader.read(4096)
        except OSError:
            await asyncio.sleep(0.01)
        if writer:
            writer.close()
async def main():
    stopped = asyncio.get_running_loop().create_future()
    asyncio.get_running_loop().add_signal_handler(signal.SIGUSR1, stopped.set_result, None)
    tasks = [asyncio.create_task(cycle(stopped)) for _ in range(connections)]
    print("flooding", flush=True)
    await stopped
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    print("connected", sent, flush=True)
asyncio.run(main())
)";

/// Arguments: how many connections to hold between sockets of its own. It prints "held" once they are open, and
/// holds them until it is ended.
constexpr const char* OWN_CONNECTIONS_IN_PYTHON = R"(
import resource, socket, sys, time
count = int(sys.argv[1])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4096)
ends = []
for _ in range(count):
    ends.append(socket.create_connection(listener.getsockname()))
    ends.append(listener.accept()[0])
print("held", flush=True)
time.sleep(3600)
)";

/// Stops the processes of a flood, and returns how many connections they made in all.
std::uint64_t stop_all(const TempDir& folder, std::deque<ChildProcess>& processes) {
  for (ChildProcess& process : processes) kill(process.id(), SIGUSR1);
  std::uint64_t total = 0;
  for (std::size_t index = 0; index < processes.size(); ++index) {
    const int status = processes[index].wait();
    const std::string console = read_file(folder / fmt::format("console-{}.txt", index)).value_or("");
    const std::size_t at = console.find("connected ");
    if (status != 0 || at == std::string::npos) panic(fmt::format("the flood did not end: {}", console));
    total += std::stoull(console.substr(at + 10));
  }
  return total;
}

/// Waits until each of the processes has printed `word` on a line of its console, "console-N.txt" in `folder`.
void wait_for_all(const TempDir& folder, std::deque<ChildProcess>& processes, std::string_view word) {
  const auto deadline = Clock::now() + 5 * PATIENCE;
  for (std::size_t index = 0; index < processes.size(); ++index) {
    const Path console = folder / fmt::format("console-{}.txt", index);
    while (!read_file(console).value_or("").contains(fmt::format("{}\n", word))) {
      if (Clock::now() > deadline || processes[index].exit_status()) {
        panic(fmt::format("the processes did not start: {}", read_file(console).value_or("")));
      }
      std::this_thread::sleep_for(10ms);
    }
  }
}

/// The command that runs `command` as `account`, with the group of its own.
std::vector<std::string> as_account(std::uint32_t account, std::vector<std::string> command) {
  const passwd* const entry = getpwuid(account);
  if (entry == nullptr) panic(fmt::format("there is no account {}", account));
  command.insert(command.begin(), {"/usr/bin/setpriv", fmt::format("--reuid={}", account),
                                   fmt::format("--regid={}", entry->pw_gid), "--clear-groups"});
  return command;
}

}  // namespace

std::uint64_t refusals_in(std::string_view console, std::string_view from) {
  constexpr std::string_view ONE = "refused a connection from ";
  constexpr std::string_view SOME = "refused ";
  constexpr std::string_view SPAN = " in the last ";
  std::uint64_t count = 0;
  for (std::string_view line : split(console, '\n')) {
    line = line.substr(std::min(line.find(SOME), line.size()));
    if (!line.contains(from) || line.starts_with("refused a connection from the origin ")) continue;
    if (line.starts_with(ONE)) {
      ++count;
    } else if (line.starts_with(SOME) && line.contains(SPAN)) {
      std::string digits(split(line.substr(SOME.size()), ' ')[0]);
      std::erase(digits, ',');
      count += parse_number<std::uint64_t>(digits).value_or(0);
    }
  }
  return count;
}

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

std::vector<std::uint32_t> ConnectionFlood::other_accounts() {
  constexpr std::uint32_t FIRST_OF_PEOPLE = 1000;
  constexpr std::uint32_t NOBODY = 65534;
  std::vector<std::uint32_t> accounts;
  setpwent();
  while (const passwd* const entry = getpwent()) {
    const std::uint32_t account = entry->pw_uid;
    if (account != 0 && account != geteuid() && (account < FIRST_OF_PEOPLE || account == NOBODY)) {
      accounts.push_back(account);
    }
  }
  endpwent();
  std::ranges::sort(accounts);
  const auto [first, last] = std::ranges::unique(accounts);
  accounts.erase(first, last);
  return accounts;
}

ConnectionFlood::ConnectionFlood(std::uint16_t port, int accounts, int processes, std::chrono::milliseconds held) {
  if (!IdleConnections::can_be_another_account()) panic("only root can flood as other accounts");
  const std::vector<std::uint32_t> others = other_accounts();
  accounts = std::min<int>(accounts, static_cast<int>(others.size()));
  if (accounts == 0) panic("this machine has no other accounts to flood from");
  for (int index = 0; index < accounts; ++index) {
    const int workers = processes / accounts + (index < processes % accounts ? 1 : 0);
    if (workers == 0) continue;
    const std::vector<std::string> command = {"/usr/bin/python3",      "-c",
                                              FLOOD_IN_PYTHON,         std::to_string(port),
                                              std::to_string(workers), std::to_string(held / 1ms)};
    processes_.emplace_back(as_account(others[index], command), Environment{},
                            folder_ / fmt::format("console-{}.txt", index));
  }
  const auto deadline = Clock::now() + 5 * PATIENCE;
  for (std::size_t index = 0; index < processes_.size(); ++index) {
    const Path console = folder_ / fmt::format("console-{}.txt", index);
    while (!read_file(console).value_or("").contains("flooding\n")) {
      if (Clock::now() > deadline || processes_[index].exit_status()) {
        panic(fmt::format("the flood did not start: {}", read_file(console).value_or("")));
      }
      std::this_thread::sleep_for(10ms);
    }
  }
}

std::uint64_t ConnectionFlood::stop() { return stop_all(folder_, processes_); }

HandshakeFlood::HandshakeFlood(std::uint16_t port, int processes, int connections) {
  if (!IdleConnections::can_be_another_account()) panic("only root can flood as another account");
  const passwd* const nobody = getpwnam("nobody");
  if (nobody == nullptr) panic("there is no account called nobody");
  for (int index = 0; index < processes; ++index) {
    processes_.emplace_back(as_account(nobody->pw_uid, {"/usr/bin/python3", "-c", HANDSHAKES_IN_PYTHON,
                                                        std::to_string(port), std::to_string(connections)}),
                            Environment{}, folder_ / fmt::format("console-{}.txt", index));
  }
  wait_for_all(folder_, processes_, "flooding");
}

std::uint64_t HandshakeFlood::stop() { return stop_all(folder_, processes_); }

HeldConnections::HeldConnections(int count) {
  // Each process holds two descriptors a connection, within the limit that it inherits.
  constexpr int EACH = 4'000;
  const passwd* const nobody = getpwnam("nobody");
  if (!IdleConnections::can_be_another_account() || nobody == nullptr)
    panic("only root can hold connections as nobody");
  for (int index = 0; index * EACH < count; ++index) {
    const int held = std::min(EACH, count - index * EACH);
    processes_.emplace_back(
        as_account(nobody->pw_uid, {"/usr/bin/python3", "-c", OWN_CONNECTIONS_IN_PYTHON, std::to_string(held)}),
        Environment{}, folder_ / fmt::format("console-{}.txt", index));
  }
  wait_for_all(folder_, processes_, "held");
}

std::string IdleConnections::console() const { return read_file(folder_ / "console.txt").value_or(""); }

}  // namespace korvane
