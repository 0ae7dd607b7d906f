// TCP sockets. They block, send without delay, and are not inherited by child processes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "core/bytes.h"
#include "core/clock.h"
#include "core/result.h"

namespace korvane {

struct SocketAddress {
  /// Reads "1.2.3.4:80" or "[::1]:80". Host names are not resolved.
  static std::optional<SocketAddress> parse(std::string_view text);

  /// Also an IPv4 loopback address that an IPv6 socket sees, such as ::ffff:127.0.0.1.
  bool is_loopback() const;
  /// Where this machine reaches a listener on this address: the loopback address when that listens on all of them.
  SocketAddress for_local_client() const;

  bool is_v6 = false;
  std::array<std::uint8_t, 16> ip{};  ///< IPv4 uses the first four bytes.
  std::uint32_t scope = 0;
  std::uint16_t port = 0;
};

std::string to_string(const SocketAddress& address);

/// One thread may read while another writes.
class Socket {
 public:
  template <typename T>
  using Outcome = Result<T, std::error_code>;

  /// A socket of the address's family, which may bind a port that closed connections still hold.
  static Outcome<Socket> create_for(const SocketAddress& address);
  static Outcome<Socket> connect(const SocketAddress& address, std::chrono::milliseconds patience);

  Socket(Socket&& other) noexcept : descriptor_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  ~Socket();

  Outcome<void> bind(const SocketAddress& address);
  Outcome<void> listen();
  /// Puts the peer's address into `peer`, as the connection had it when it was taken: one that has already been
  /// reset has none to ask for afterwards.
  Outcome<Socket> accept(SocketAddress* peer = nullptr);
  /// Makes `accept` fail at once, with `std::errc::operation_would_block`, where no connection waits, so that several
  /// threads may take what waits without one of them waiting on another's. The connections that it gives still block.
  Outcome<void> accept_without_waiting();
  SocketAddress local_address() const;
  SocketAddress peer_address() const;

  /// Whether the peer has reset the connection, or closed it without a byte to read, as far as has arrived by now.
  bool has_ended() const;
  /// Whether `read` or `accept` would return at once, now or within `patience`.
  bool wait_readable(std::chrono::milliseconds patience) const;
  /// Reads up to `into.size()` bytes and returns how many: 0 at the end of the stream.
  Outcome<std::size_t> read(std::span<std::uint8_t> into);
  /// Writes all of `bytes`.
  Outcome<void> write(ByteView bytes);

  /// Takes over a socket's descriptor from another owner.
  static Socket adopting(int descriptor) { return Socket(descriptor); }
  /// The descriptor, for another owner to take over once it can: it is still this one's until `release`.
  int descriptor() const { return descriptor_; }
  /// Hands the descriptor to another owner.
  int release() { return std::exchange(descriptor_, -1); }

 private:
  explicit Socket(int descriptor) : descriptor_(descriptor) {}

  int descriptor_;
};

/// Makes writing to a closed pipe or socket an error instead of the end of the process.
void ignore_broken_pipes();

}  // namespace korvane
