#pragma once

#include <array>
#include <exception>
#include <functional>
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

  /// How long a message that has begun may go without a byte: then it is dropped, and its connection closed.
  static constexpr auto MESSAGE_PATIENCE = std::chrono::seconds(10);

  /// What the unfinished messages of all connections may hold together: 1 GiB, or an eighth of the machine's memory
  /// where that is less. Beyond its first 64 KiB, which is its own, a message takes its room from this: what it holds,
  /// and room for the rest of the frame that is coming, but never more than it holds already. The connection whose
  /// message would pass it is closed with code 1009, and its message let go.
  static std::size_t unfinished_messages_budget();

  /// Fails when the process has no descriptors left for the connection's own.
  static Result<std::unique_ptr<WebSocket>, std::error_code> over(Socket stream);
  ~WebSocket();

  /// Answers the handshake that `Handshakes` has read, unless that takes longer than `HANDSHAKE_PATIENCE` from the
  /// connection's start, or its origin is not trusted on a server that listens on `listening`.
  bool accept(const SocketAddress& listening);

  /// Shakes hands as a client and returns the server's first message if that is text. Each step gets `patience`.
  std::optional<std::string> first_text_from(const std::string& host, std::chrono::milliseconds patience);

  /// These return once the frame is written. False when it could not be, which ends the connection. Reading and writing
  /// take no memory of their own once the connection is open: a frame is written whole or not at all. A panic that
  /// escapes them all the same closes the connection, as its stream is then in no known state.
  bool send_text(std::string_view text);
  bool send_binary(ByteView bytes);

  /// A text message that found no memory, for its room as it came or for its text once whole: the whole of it was read
  /// and let go of, and the connection goes on with the next.
  /// Its first bytes are kept, without memory, so that its answer may name it.
  struct LostMessage : std::exception {
    const char* what() const noexcept override { return "a message found no memory"; }
    std::string_view beginning() const { return {bytes.data(), size}; }

    std::array<char, 256> bytes{};
    std::size_t size = 0;
  };

  /// Waits for the next text message, passing over all others. None when woken, or when the connection has ended.
  /// The first may have come right behind the handshake's request, before its answer. Throws `LostMessage`.
  std::optional<std::string> receive();

  /// Closes the connection with code 1011, as one that the server cannot go on with, and waits a little for the peer's
  /// close. Does nothing once the connection has ended.
  void close_as_failed();

  /// Makes the current or the next `receive` return. Takes no memory on the calling thread.
  void wake() noexcept;

  bool is_open() const;

 private:
  struct Stream;
  friend class Handshakes;

  explicit WebSocket(std::unique_ptr<Stream> stream);

  const std::unique_ptr<Stream> stream_;
};

/// Answers a connection that may not go on with 403 at once, and closes it: nothing of its request is read, so that
/// it costs no more than its accept.
void forbid(Socket stream);

/// Reads the handshakes of new connections, all on one thread of its own, so that a connection has no thread before
/// its handshake is read. The connections that wait for theirs stay counted against their senders until their session
/// starts or they are closed.
class Handshakes {
 public:
  /// `serve` gets each connection whose client has asked properly and may be answered, and `gone` the number of each
  /// that leaves, closed or served; both run on this object's thread, and should return at once.
  Handshakes(std::function<void(std::unique_ptr<WebSocket>)> serve, std::function<void(std::uint64_t)> gone);
  ~Handshakes();

  /// Takes a new connection, known as `id`, and accepted at `start`. Any thread may call it.
  void add(std::uint64_t id, Socket stream, Clock::time_point start);
  /// Closes a connection that `add` was given, unless its session has begun. Any thread may call it: the close comes
  /// after every `add` that was called before it.
  void close(std::uint64_t id);

 private:
  struct Loop;

  const std::unique_ptr<Loop> loop_;
};

}  // namespace korvane
