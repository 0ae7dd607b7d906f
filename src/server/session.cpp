#include "server/session.h"

#include "core/log.h"
#include "core/scope_exit.h"
#include "protocol/client_msg.h"
#include "protocol/session.h"
#include "server/connection/websocket.h"
#include "server/dispatch.h"
#include "server/live_devices.h"
#include "server/state.h"
#include "server/version.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

/// As many as a channel holds. The limit keeps a flood of events from shutting out the client's commands.
constexpr int EVENTS_PER_TURN = 256;
constexpr const char* PANICKED = "the command panicked; see the server output";
/// Replies that become ready between two turns of the session. Beyond that, as with events, the oldest are lost.
constexpr std::size_t LATE_REPLIES_KEPT = 4096;

}  // namespace

Session::Session(ServerState& server, WebSocket& socket)
    : server_(server),
      socket_(socket),
      hub_events_(server.hub.subscribe([&socket] { socket.wake(); })),
      late_replies_(LATE_REPLIES_KEPT),
      late_reply_events_(late_replies_.subscribe([&socket] { socket.wake(); })),
      panicked_(to_json(msg::Error{.code = "panicked", .message = PANICKED})) {}

// Takes no memory, as no destructor may: the line that says a workspace is orphaned is written by `run`, as the client
// leaves, and is left out only where the session itself panicked.
Session::~Session() {
  if (workspace_) release_workspace();
}

void Session::run() {
  greet();
  // From here on, a panic fails only the message at hand. One that closed the connection ends the loop.
  while (socket_.is_open()) {
    std::optional<std::string> frame;
    std::optional<WebSocket::LostMessage> lost;
    const bool received = run_guarded([&] {
      try {
        frame = socket_.receive();
      } catch (const WebSocket::LostMessage& message) {
        lost = message;
        throw;
      }
    });
    // Read but not kept: its command is answered so, by the id that its first bytes give.
    if (lost) answer_panicked(lost->beginning());
    if (!received) continue;
    // An event that panics as it is sent is lost to this client, as one that it falls too far behind for.
    run_guarded([&] {
      if (workspace_events_) forward(*workspace_events_);
      forward(*late_reply_events_);
      forward(*hub_events_);
    });
    if (frame && !run_guarded([&] { dispatch(*this, *frame); })) answer_panicked(*frame);
  }
  detach_client();
}

void Session::answer_panicked(std::string_view frame) {
  // By the command's id where there is memory for it, or else by the answer made beforehand, which names none.
  const bool answered =
      run_guarded([&] { reply(msg::Error{.id = request_id_in_part(frame), .code = "panicked", .message = PANICKED}); });
  if (!answered) run_guarded([&] { reply_text(panicked_); });
}

bool Session::reply_text(std::string_view json) { return socket_.send_text(json); }

Session::LateReply Session::late_reply() {
  return [replies = late_replies_](std::string json) mutable { replies.send(std::move(json)); };
}

bool Session::reply_binary(ByteView frame) { return socket_.send_binary(frame); }

void Session::attach(const std::shared_ptr<Workspace>& workspace) {
  // Subscribed before anything changes, so that a panic leaves the session as it was, and before the snapshot is
  // taken: an event may then repeat what that shows, but none is missed.
  std::unique_ptr<Broadcast::Receiver> events = workspace->subscribe([this] { socket_.wake(); });
  detach_client();
  workspace_ = workspace;
  ++workspace->clients;
  workspace_events_ = std::move(events);
  // A panic from here on leaves the session without the workspace, as a snapshot that cannot be sent does.
  const ScopeFail unattached([this] { release_workspace(); });
  for (const std::string& message : workspace->snapshot_messages()) {
    if (reply_text(message)) continue;
    release_workspace();
    return;
  }
  note_device_binding(server_, workspace);
}

std::uint64_t Session::release_workspace() {
  workspace_events_.reset();
  return --std::exchange(workspace_, nullptr)->clients;
}

void Session::greet() {
  reply(msg::ServerInfo{.version = VERSION,
                        .commit = COMMIT,
                        .date = BUILD_DATE,
                        .script_api = SCRIPT_API_GENERATION,
                        .sdk = SDK_VERSION});
  reply_text(hw_devices_message(server_.live_devices.copy()));
  reply_text(scripts_message(server_, server_.scripts.copy()));
  reply_text(autosave_state_message(server_));
  reply_text(proxy_state_message(server_));
  reply_text(crash_state_message(server_));
}

void Session::forward(Broadcast::Receiver& events) {
  for (int count = 0; count < EVENTS_PER_TURN; ++count) {
    const Event event = events.try_receive();
    if (!event || !socket_.send_text(*event)) return;
  }
  socket_.wake();  // The channel does so only for a receiver that has run dry.
}

void Session::detach_client() {
  const std::shared_ptr<Workspace> left = workspace_;
  if (!left || release_workspace() > 0) return;
  log_line("workspace {} orphaned (device {}){}", left->id, left->device_key(),
           left->is_capturing() ? " — capture still running, kept alive" : "");
}

}  // namespace korvane
