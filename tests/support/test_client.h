#pragma once

#include <deque>
#include <functional>

#include "support/frame_stream.h"
#include "support/test_json.h"

namespace korvane {

/// A session with a server, for one thread. Commands are given by their type and the text of their other fields:
/// `client.request("detect_baud", R"("channel":0)")`.
///
/// Messages are read in order, except that a reply is picked out ahead of the events before it. Waiting in vain panics
/// with the last messages received, which fails the test.
class TestClient {
 public:
  using Condition = std::function<bool(const Json&)>;

  /// Connects, sending `following` in the same write as the handshake, and reads the greeting.
  explicit TestClient(const SocketAddress& server, std::span<const Frame> following = {});

  /// The greeting's message of this type.
  Json greeting(std::string_view type) const;

  void send(std::string_view type, std::string_view fields = "");
  void send_text(std::string text);

  /// Sends a command with a fresh "id", and returns the message that carries it back.
  Json request(std::string_view type, std::string_view fields = "");
  /// The same for a command that is answered with a binary frame. Returns what follows the frame's header.
  Bytes request_binary(std::string_view type, std::string_view fields = "");

  Json next();
  /// Passes over messages until one of this type meets the condition.
  Json await(std::string_view type, const Condition& condition = nullptr);
  /// The same, returning every message up to and including that one.
  std::vector<Json> read_through(std::string_view type, const Condition& condition = nullptr);
  /// Every unread message that the server had for this client by now: the way to see that something was not sent.
  std::vector<Json> drain();

  /// Opens a workspace for the device, or attaches an open one. Reads the whole snapshot and returns its `hello`.
  Json open(std::string_view device);
  Json attach(std::int64_t workspace_id);
  /// The last snapshot's message of this type.
  Json snapshot(std::string_view type) const;

  /// Runs a capture to its end, and returns the last `state`: "done" or "error".
  Json capture(std::string_view fields = "");
  Json await_state(std::string_view state);

  FrameStream& frames() { return frames_; }

 private:
  std::uint32_t send_with_id(std::string_view type, std::string_view fields);
  /// Reads one frame. A text frame also joins the unread messages.
  Frame receive();
  Json read_snapshot();

  FrameStream frames_;
  std::deque<Json> unread_;
  std::deque<std::string> recent_;
  std::vector<Json> greeting_;
  std::vector<Json> snapshot_;
  std::uint32_t next_id_ = 1'000'000;  ///< Clear of the ids that tests write themselves.
};

/// Whether a client of the server's own account gets its greeting, where another may find the connection closed.
bool is_greeted(const SocketAddress& server);

/// The "type" of each message.
std::vector<std::string> types_of(const std::vector<Json>& messages);

}  // namespace korvane
