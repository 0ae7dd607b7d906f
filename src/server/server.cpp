#include "server/server.h"

#include "core/log.h"
#include "core/platform/process.h"
#include "core/thread.h"
#include "protocol/session.h"
#include "script/engine/context.h"
#include "script/library/install.h"
#include "server/autosave.h"
#include "server/connection/admissions.h"
#include "server/connection/listener.h"
#include "server/connection/websocket.h"
#include "server/diagnostics.h"
#include "server/file_access_hook.h"
#include "server/idle_memory.h"
#include "server/library_threads.h"
#include "server/live_devices.h"
#include "server/session.h"
#include "server/session_threads.h"
#include "server/stale_drafts.h"
#include "server/state.h"
#include "server/version.h"

namespace korvane {
namespace {

constexpr int EXIT_ALREADY_RUNNING = 0;
constexpr int EXIT_CANNOT_LISTEN = 3;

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

/// Starts the work that goes on for as long as the server runs: the chores share one thread.
void start_background_work(ServerState& server) {
  // First, while no other thread of the server starts any.
  engine::start_engine();
  start_hotplug(server);
  install_file_access_hook(server.hub);
  schedule_autosaves(server);
  release_memory_when_idle(server.chores);
  start_library_threads(server);
  spawn_lasting_thread("chores", server.chores.run());
}

void announce(const std::string& address, const Socket& listener) {
  log_line(Console::output, fmt::format("korvane-server {} ({} {}) — protocol v{} — ws://{}", VERSION, COMMIT,
                                        BUILD_DATE, PROTOCOL_VERSION, address));
  if (listener.local_address().is_loopback()) return;
  log_line("listening beyond loopback on {}: no authentication, so whoever reaches this port drives the devices",
           address);
}

void serve_connection(ServerState& server, SessionThreads& sessions, const SocketAddress& listening,
                      std::unique_ptr<WebSocket> socket) {
  Task serve = [&server, listening, socket = std::move(socket)] {
    if (!socket->accept(listening)) return;
    // A session that panics as it begins, or greets its client, closes the connection as failed: the client would not
    // know the server without its greeting.
    if (!run_guarded([&] { Session(server, *socket).run(); })) socket->close_as_failed();
  };
  // The connection closes with the task.
  const Result<void> started = sessions.run(std::move(serve));
  if (!started) log_line("could not serve a connection: {}", started.error());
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
  const std::uint64_t open_files = raise_open_file_limit();
  log_line("open files: at most {}", open_files);
  fit_downloads_to(open_files);

  static ServerState& server = *new ServerState;  // Never destroyed: detached threads use it.
  take_stock(server);
  Result<Socket> listener = listen_on(address);
  if (!listener) return not_starting(listener.error(), EXIT_CANNOT_LISTEN);
  start_background_work(server);
  serve_clients(server, *listener, address);
}

void serve_clients(ServerState& server, Socket& listener, const std::string& address) {
  const SocketAddress listening = listener.local_address();
  static SessionThreads& sessions = *new SessionThreads;  // Never destroyed: its threads go on to the end.
  sessions.start();
  take_connections(
      listener,
      [&server, listening](std::unique_ptr<WebSocket> socket) {
        serve_connection(server, sessions, listening, std::move(socket));
      },
      [&] {
        // Last, so that every other thread of the server has started: where tasks are few, only downloads go without,
        // and each command that downloads tries again.
        std::ignore = start_downloads();
        // Once all of them run, so that a client that has seen the banner finds the server whole.
        announce(address, listener);
      });
}

}  // namespace korvane
