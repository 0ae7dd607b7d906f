#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/broadcast.h"
#include "core/bytes.h"
#include "core/panic.h"
#include "script/library/install.h"

namespace korvane {

struct ServerState;
class WebSocket;
class Workspace;

/// One client's connection, as the handlers of its commands see it.
///
/// A session has a thread of its own, and only that thread may touch it. A handler may therefore block: it holds up its
/// own client and nobody else. Events are sent between commands, so a reply goes out before the events that its
/// command caused. What the client should not wait for goes to `blocking_pool()`, and reports through events.
class Session {
 public:
  Session(ServerState& server, WebSocket& socket);
  ~Session();

  /// Greets the client, then forwards events and runs commands until the connection ends. A panic of a command, or of
  /// a message read or written, fails only that one: the command is answered with the error "panicked", and the
  /// session goes on. One in the greeting escapes.
  void run();

  ServerState& server() const { return server_; }
  /// Whose turns its downloads take: this session's alone, never another's before or after it.
  Client library_client() const { return library_client_; }
  /// Null while none is attached, which a command that needs one never sees.
  const std::shared_ptr<Workspace>& workspace() const { return workspace_; }

  /// These send one frame to this client alone. After a failure the session ends, once the handler has returned.
  bool reply(const auto& message) { return reply_text(to_json(message)); }
  bool reply_text(std::string_view json);
  bool reply_binary(ByteView frame);

  /// Replies with the message that `job` returns, or with `after_panic`.
  template <typename Message>
  void reply_from(auto job, Message after_panic) {
    Message message = std::move(after_panic);
    run_guarded([&] { message = job(); });
    reply(message);
  }

  /// Sends a reply that is ready only after the handler has returned, between commands like an event. Any thread may
  /// call it, also once the session has ended, when the reply goes nowhere.
  using LateReply = std::function<void(std::string json)>;
  LateReply late_reply();

  /// Leaves the current workspace for this one, and shows it to the client.
  void attach(const std::shared_ptr<Workspace>& workspace);
  /// Lets go of the workspace and of its unsent events. Returns how many sessions it still has.
  std::uint64_t release_workspace();

 private:
  void greet();
  /// Answers the command of `frame`, which panicked, or was lost: then `frame` is what was kept of its beginning.
  void answer_panicked(std::string_view frame);
  void forward(Broadcast::Receiver& events);
  void detach_client();

  ServerState& server_;
  WebSocket& socket_;
  const Client library_client_ = new_client();
  const std::unique_ptr<Broadcast::Receiver> hub_events_;
  Broadcast late_replies_;
  const std::unique_ptr<Broadcast::Receiver> late_reply_events_;
  std::shared_ptr<Workspace> workspace_;
  std::unique_ptr<Broadcast::Receiver> workspace_events_;  ///< There exactly while `workspace_` is.
  /// The answer to a command that panicked where no memory is left to name it, made while there is.
  const std::string panicked_;
};

}  // namespace korvane
