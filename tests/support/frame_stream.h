#pragma once

#include "core/platform/socket.h"
#include "support/eventually.h"

namespace korvane {

enum class Opcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

struct Frame {
  Opcode opcode;
  std::string payload;
  bool is_last = true;
};

/// A client's end of a WebSocket connection, frame by frame, so that it can also say what no proper client would.
class FrameStream {
 public:
  explicit FrameStream(const SocketAddress& server);

  /// Asks for the upgrade, with `headers` added (each ends in CR LF), and sends `following` in the same write.
  /// Returns the response's status line.
  std::string shake_hands(std::string_view headers = "", std::span<const Frame> following = {});

  /// False when the connection has ended.
  bool send(const Frame& frame);
  bool send_raw(std::string_view bytes) { return socket_.write(bytes_of(bytes)).has_value(); }

  /// None when the connection has ended, or the server has stayed silent for longer than a test's patience.
  std::optional<Frame> receive();

  /// Passes over all that the server still sends. False when it does not close the connection.
  [[nodiscard]] bool is_closed_by_server();

  /// How long a read waits for the server, at first a test's patience.
  std::chrono::milliseconds patience = PATIENCE;

 private:
  /// Reads until `count` bytes are unread; false when they do not come.
  bool fill(std::size_t count);
  std::string_view unread() const { return text_of(buffer_).substr(begin_, end_ - begin_); }

  Socket socket_;
  Bytes buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace korvane
