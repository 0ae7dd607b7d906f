#include "server/server.h"

#include <deque>

#include "core/locked.h"
#include "core/log.h"
#include "core/platform/process.h"
#include "core/thread.h"
#include "protocol/session.h"
#include "script/library/install.h"
#include "server/admission.h"
#include "server/autosave.h"
#include "server/diagnostics.h"
#include "server/file_access_hook.h"
#include "server/idle_memory.h"
#include "server/library_threads.h"
#include "server/listener.h"
#include "server/live_devices.h"
#include "server/session.h"
#include "server/stale_drafts.h"
#include "server/state.h"
#include "server/version.h"
#include "server/websocket.h"

namespace korvane {
namespace {

constexpr int EXIT_ALREADY_RUNNING = 0;
constexpr int EXIT_CANNOT_LISTEN = 3;

/// How many connections may wait for their handshake at once: from one sender, and from all but the server's own
/// account together, which never take more than a quarter of the descriptors.
constexpr std::size_t PENDING_PER_SENDER = 64;
constexpr std::size_t MOST_PENDING = 1024;
constexpr std::size_t FEWEST_PENDING = 16;
/// The threads that look up the accounts of new connections.
constexpr std::size_t ADMISSION_THREADS = 4;

int not_starting(std::string_view reason, int exit_status) {
  log_line("not starting: {}", reason);
  return exit_status;
}

/// Finds what earlier runs have left for the user.
void take_stock(ServerState& server) {
  remove_stale_drafts(server);

  const std::vector<CrashEntry> crashes = read_pending_crashes(server.logs_folder);
  if (!crashes.empty()) log_line("crash: {} record(s) waiting to be reported", crashes.size());
  server.pending_crashes.replace(crashes);

  const std::vector<AutosaveEntry> autosaves = scan_autosaves(server.autosave_folder);
  if (!autosaves.empty()) log_line("autosave: {} workspace(s) recoverable", autosaves.size());
  server.recovered.replace(autosaves);
}

/// Starts the threads that run for as long as the server does.
void start_background_work(ServerState& server) {
  start_hotplug(server);
  install_file_access_hook(server.hub);
  spawn_thread("autosave", [&server] { autosave_loop(server); });
  spawn_thread("memory", release_memory_when_idle);
  start_library_threads(server);
}

void announce(const std::string& address, const Socket& listener) {
  log_line(Console::output, fmt::format("korvane-server {} ({} {}) — protocol v{} — ws://{}", VERSION, COMMIT,
                                        BUILD_DATE, PROTOCOL_VERSION, address));
  if (listener.local_address().is_loopback()) return;
  log_line("listening beyond loopback on {}: no authentication, so whoever reaches this port drives the devices",
           address);
}

PendingConnections::Limits pending_limits(std::uint64_t open_files) {
  const std::size_t in_all = std::clamp<std::uint64_t>(open_files / 4, FEWEST_PENDING, MOST_PENDING);
  return {.per_sender = std::min(PENDING_PER_SENDER, in_all), .in_all = in_all};
}

/// None for the server's own account, whose connections are always served.
std::optional<Sender> sender_of(const Admission& admission, const SocketAddress& peer) {
  if (admission.account == user_id()) return std::nullopt;
  if (admission.account) return Sender{.account = admission.account};
  return Sender{.address = peer.ip};
}

/// A few threads, kept from the start, that find whose each new connection is and hand it to the handshakes. A lookup
/// may wait while the process has no descriptor to spare, which holds up neither the accepts nor the handshakes.
class Admissions {
 public:
  explicit Admissions(Handshakes& handshakes) : handshakes_(handshakes) {
    for (std::size_t count = 0; count < ADMISSION_THREADS; ++count) spawn_thread("admission", [this] { work(); });
  }

  void add(Connection connection) {
    queue_.lock()->push_back(std::move(connection));
    added_.notify_one();
  }

 private:
  [[noreturn]] void work() {
    while (true) {
      Connection connection = take();
      run_guarded([&] { admit(std::move(connection)); });
    }
  }

  Connection take() {
    auto queue = queue_.lock();
    queue.wait(added_, [&] { return !queue->empty(); });
    Connection connection = std::move(queue->front());
    queue->pop_front();
    return connection;
  }

  void admit(Connection connection) {
    // One that has waited out its patience here, as it may while the descriptors have run out, lets go of its own.
    if (Clock::now() >= connection.accepted + WebSocket::HANDSHAKE_PATIENCE) return;
    const Admission admission = admission_of(connection.peer, connection.local);
    handshakes_.add(std::move(connection.stream), sender_of(admission, connection.peer), !admission.admitted,
                    connection.accepted);
  }

  Handshakes& handshakes_;
  Locked<std::deque<Connection>> queue_;
  std::condition_variable added_;
};

void serve_connection(ServerState& server, const SocketAddress& listening, std::unique_ptr<WebSocket> socket) {
  Task serve = [&server, listening, socket = std::move(socket)] {
    if (socket->accept(listening)) Session(server, *socket).run();
  };
  run_guarded([&] { spawn_thread("session", std::move(serve)); });
}

}  // namespace

int server_main(std::span<const std::string_view> arguments) {
  ignore_broken_pipes();
  const std::string address = listen_address(arguments);
  // Look for another server before touching the logs folder, or its log would be moved away under it.
  const Result<bool> answered = another_server_answers(address);
  if (answered.value_or(false)) {
    return not_starting(fmt::format("another Korvane server already answers on {}", address), EXIT_ALREADY_RUNNING);
  }
  init_diagnostics(logs_dir());
  if (!answered) return not_starting(answered.error(), EXIT_CANNOT_LISTEN);
  // Each connection takes a few descriptors, and a thousand would not go far.
  log_line("open files: at most {}", raise_open_file_limit());

  static ServerState& server = *new ServerState;  // Never destroyed: detached threads use it.
  take_stock(server);
  Result<Socket> listener = listen_on(address);
  if (!listener) return not_starting(listener.error(), EXIT_CANNOT_LISTEN);
  start_background_work(server);
  announce(address, *listener);
  serve_clients(server, *listener);
}

void serve_clients(ServerState& server, Socket& listener) {
  const SocketAddress listening = listener.local_address();
  Handshakes handshakes(pending_limits(raise_open_file_limit()),
                        [&server, listening](std::unique_ptr<WebSocket> socket) {
                          serve_connection(server, listening, std::move(socket));
                        });
  Admissions admissions(handshakes);
  // Last, so that every other thread of the server has started: where tasks are few, only downloads go without.
  start_download_workers();
  while (true) admissions.add(next_connection(listener));
}

}  // namespace korvane
