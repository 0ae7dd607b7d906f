#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/platform/socket.h"

namespace korvane {

/// One WebSocket connection, with calls that block. It belongs to one thread; only `wake` may be called by others.
/// Destroying it closes the stream without a close frame.
class WebSocket {
 public:
  /// A longer message from the peer ends the connection.
  static constexpr std::size_t LONGEST_MESSAGE = std::size_t{64} << 20;

  /// How long a client may take over its handshake.
  static constexpr auto HANDSHAKE_PATIENCE = std::chrono::seconds(10);

  /// Fails when the process has no descriptors left for the connection's own.
  static Result<std::unique_ptr<WebSocket>, std::error_code> over(Socket stream);
  ~WebSocket();

  /// Answers a client's handshake, unless it takes longer than `HANDSHAKE_PATIENCE`. It is refused with 403 when
  /// `forbidden`, or when it comes from a web page of another machine.
  bool accept(bool forbidden = false);

  /// Shakes hands as a client and returns the server's first message if that is text. Each step gets `patience`.
  std::optional<std::string> first_text_from(const std::string& host, std::chrono::milliseconds patience);

  /// These return once the frame is written. False when it could not be, which ends the connection.
  bool send_text(std::string_view text);
  bool send_binary(ByteView bytes);

  /// Waits for the next text message, passing over all others. None when woken, or when the connection has ended.
  std::optional<std::string> receive();

  /// Makes the current or the next `receive` return.
  void wake();

  bool is_open() const;

 private:
  struct Stream;

  explicit WebSocket(Socket stream);

  const std::unique_ptr<Stream> stream_;
};

}  // namespace korvane
