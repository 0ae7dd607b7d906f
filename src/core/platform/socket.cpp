/*
 * Converts TCP addresses between text, `SocketAddress` and the kernel's structures, and wraps a
 * descriptor that its `Socket` closes. A server goes through `create_for`, `bind`, `listen` and
 * `accept`, while a client needs just `connect`, which creates its own socket. Both paths hand
 * addresses to the kernel through `to_native`, and those that come back pass through
 * `from_native`. A descriptor of -1 marks a `Socket` that owns nothing, as after a move or
 * `release`.
 */
#include "core/platform/socket.h"

#include <csignal>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/text.h"

namespace korvane {
namespace {

constexpr int BACKLOG = 1024;
constexpr int ON = 1;
constexpr decltype(SocketAddress::ip) V4_LOOPBACK = {127, 0, 0, 1};
constexpr decltype(SocketAddress::ip) V6_LOOPBACK = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Room for either family. `any.sa_family` tells which member holds the address, so it is read
// before the others.
union NativeAddress {
  sockaddr_in6 v6;
  sockaddr_in v4;
  sockaddr any;
};

int family_of(const SocketAddress& address) { return address.is_v6 ? AF_INET6 : AF_INET; }

// The port changes to network byte order; the bytes of `ip` are in that order already and are
// copied as they stand.
NativeAddress to_native(const SocketAddress& address) {
  NativeAddress native{};
  if (address.is_v6) {
    native.v6 = {.sin6_family = AF_INET6, .sin6_port = htons(address.port), .sin6_scope_id = address.scope};
    std::memcpy(&native.v6.sin6_addr, address.ip.data(), sizeof native.v6.sin6_addr);
  } else {
    native.v4 = {.sin_family = AF_INET, .sin_port = htons(address.port)};
    std::memcpy(&native.v4.sin_addr, address.ip.data(), sizeof native.v4.sin_addr);
  }
  return native;
}

// Reads `errno`, so it has to come right after the call that failed, before another can overwrite
// it.
std::unexpected<std::error_code> last_error() {
  return std::unexpected(std::error_code(errno, std::generic_category()));
}

template <typename Value>
bool set_option(int descriptor, int level, int option, const Value& value) {
  return setsockopt(descriptor, level, option, &value, sizeof value) == 0;
}

/// IPv4 addresses as an IPv6 socket sees them begin so.
constexpr std::array<std::uint8_t, 12> V4_MAPPED = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool is_v4_mapped(const SocketAddress& address) {
  return address.is_v6 && std::equal(V4_MAPPED.begin(), V4_MAPPED.end(), address.ip.begin());
}

SocketAddress from_native(const NativeAddress& native) {
  SocketAddress address = {.is_v6 = native.any.sa_family == AF_INET6};
  if (address.is_v6) {
    std::memcpy(address.ip.data(), &native.v6.sin6_addr, sizeof native.v6.sin6_addr);
    address.scope = native.v6.sin6_scope_id;
    address.port = ntohs(native.v6.sin6_port);
  } else {
    std::memcpy(address.ip.data(), &native.v4.sin_addr, sizeof native.v4.sin_addr);
    address.port = ntohs(native.v4.sin_port);
  }
  return address;
}

// Splits the limit into seconds and microseconds: 1500 ms becomes 1 and 500000. Zero means no
// limit.
void limit_sending_time(int descriptor, std::chrono::milliseconds limit) {
  const timeval time = {.tv_sec = limit / 1s, .tv_usec = limit % 1s / 1us};
  set_option(descriptor, SOL_SOCKET, SO_SNDTIMEO, time);
}

}  // namespace

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  // An IPv6 host has colons of its own, so the last one sets off the port: "[::1]:80" gives
  // "[::1]" and "80".
  const std::size_t colon = text.rfind(':');
  // `inet_pton` below takes a C string and would stop at a null character, ignoring whatever
  // followed it.
  if (colon == std::string_view::npos || text.contains('\0')) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const auto port = parse_number<std::uint16_t>(text.substr(colon + 1));
  if (!port) return std::nullopt;

  // Brackets alone make it IPv6: "::1:80" leaves the host "::1", which is then refused as IPv4.
  SocketAddress address = {.is_v6 = host.starts_with('[') && host.ends_with(']'), .port = *port};
  if (address.is_v6) {
    host = host.substr(1, host.size() - 2);
    if (const std::size_t percent = host.find('%'); percent != std::string_view::npos) {
      // The scope is an interface's number, not its name: "[fe80::1%2]:80" has scope 2.
      const auto scope = parse_number<std::uint32_t>(host.substr(percent + 1));
      if (!scope) return std::nullopt;
      address.scope = *scope;
      host = host.substr(0, percent);
    }
  }
  if (inet_pton(family_of(address), std::string(host).c_str(), address.ip.data()) != 1) return std::nullopt;
  return address;
}

bool SocketAddress::is_loopback() const {
  if (is_v4_mapped(*this)) return ip[V4_MAPPED.size()] == V4_LOOPBACK[0];
  return is_v6 ? ip == V6_LOOPBACK : ip[0] == V4_LOOPBACK[0];
}

SocketAddress SocketAddress::for_local_client() const {
  if (ip != decltype(ip){}) return *this;
  return {.is_v6 = is_v6, .ip = is_v6 ? V6_LOOPBACK : V4_LOOPBACK, .port = port};
}

std::string to_string(const SocketAddress& address) {
  std::array<char, INET6_ADDRSTRLEN> buffer{};
  const std::string_view host = inet_ntop(family_of(address), address.ip.data(), buffer.data(), buffer.size());
  return address.is_v6 ? fmt::format("[{}]:{}", host, address.port) : fmt::format("{}:{}", host, address.port);
}

Socket::Outcome<Socket> Socket::create_for(const SocketAddress& address) {
  Socket created(socket(family_of(address), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (created.descriptor_ < 0 || !set_option(created.descriptor_, SOL_SOCKET, SO_REUSEADDR, ON)) return last_error();
  return created;
}

Socket::Outcome<Socket> Socket::connect(const SocketAddress& address, std::chrono::milliseconds patience) {
  Socket stream = TRY(create_for(address));
  const NativeAddress native = to_native(address);
  // On Linux the sending limit also bounds `connect`. It is lifted once connected, or later writes
  // would time out too. A `patience` of zero waits as long as the kernel does.
  limit_sending_time(stream.descriptor_, patience);
  if (::connect(stream.descriptor_, &native.any, sizeof native) != 0) return last_error();
  limit_sending_time(stream.descriptor_, 0ms);
  set_option(stream.descriptor_, IPPROTO_TCP, TCP_NODELAY, ON);
  return stream;
}

// The descriptor held so far passes to `other`, whose destructor closes it.
Socket& Socket::operator=(Socket&& other) noexcept {
  std::swap(descriptor_, other.descriptor_);
  return *this;
}

Socket::~Socket() {
  if (descriptor_ >= 0) close(descriptor_);
}

Socket::Outcome<void> Socket::bind(const SocketAddress& address) {
  const NativeAddress native = to_native(address);
  if (::bind(descriptor_, &native.any, sizeof native) != 0) return last_error();
  return {};
}

Socket::Outcome<void> Socket::listen() {
  if (::listen(descriptor_, BACKLOG) != 0) return last_error();
  return {};
}

Socket::Outcome<void> Socket::accept_without_waiting() {
  // F_SETFL replaces the whole set of flags, so the present ones are read first and kept.
  const int flags = fcntl(descriptor_, F_GETFL);
  if (flags < 0 || fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK) != 0) return last_error();
  return {};
}

Socket::Outcome<Socket> Socket::accept(SocketAddress* peer) {
  NativeAddress native{};
  socklen_t size = sizeof native;
  // On Linux a new connection does not inherit O_NONBLOCK from its listener, so it blocks unless
  // asked otherwise here.
  Socket stream(accept4(descriptor_, &native.any, &size, SOCK_CLOEXEC));
  if (stream.descriptor_ < 0) return last_error();
  if (peer != nullptr) *peer = from_native(native);
  set_option(stream.descriptor_, IPPROTO_TCP, TCP_NODELAY, ON);
  return stream;
}

SocketAddress Socket::local_address() const {
  NativeAddress native{};
  socklen_t size = sizeof native;
  getsockname(descriptor_, &native.any, &size);
  return from_native(native);
}

SocketAddress Socket::peer_address() const {
  NativeAddress native{};
  socklen_t size = sizeof native;
  getpeername(descriptor_, &native.any, &size);
  return from_native(native);
}

bool Socket::has_ended() const {
  pollfd watched = {.fd = descriptor_, .events = POLLIN | POLLRDHUP};
  // A timeout of zero only looks at the present state; with nothing to report, the connection
  // counts as open.
  if (TEMP_FAILURE_RETRY(poll(&watched, 1, 0)) <= 0) return false;
  if ((watched.revents & (POLLERR | POLLHUP)) != 0) return true;
  // Closed, but perhaps after a request that is still to be answered.
  std::uint8_t byte = 0;
  // Peeking leaves the byte for `read`. Finding one means that the peer closed its side with data
  // still unread, so the answer is false; 0 means that nothing is left.
  return (watched.revents & POLLRDHUP) != 0 &&
         TEMP_FAILURE_RETRY(recv(descriptor_, &byte, 1, MSG_PEEK | MSG_DONTWAIT)) == 0;
}

bool Socket::wait_readable(std::chrono::milliseconds patience) const {
  pollfd watched = {.fd = descriptor_, .events = POLLIN};
  // A negative timeout would make `poll` wait without end, so it is raised to zero. Errors and
  // hang-ups also count as readable, since `read` returns at once on them.
  return TEMP_FAILURE_RETRY(poll(&watched, 1, std::max(patience, 0ms) / 1ms)) > 0;
}

Socket::Outcome<std::size_t> Socket::read(std::span<std::uint8_t> into) {
  const ssize_t count = TEMP_FAILURE_RETRY(recv(descriptor_, into.data(), into.size(), 0));
  if (count < 0) return last_error();
  return count;
}

Socket::Outcome<void> Socket::write(ByteView bytes) {
  while (!bytes.empty()) {
    // `send` may take only part: if it takes 4 of 10 bytes, the next round sends the other 6.
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal.
    const ssize_t count = TEMP_FAILURE_RETRY(send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    if (count < 0) return last_error();
    bytes = bytes.subspan(count);
  }
  return {};
}

// Applies to the whole process. `write` does not depend on it, but writes to pipes do.
void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace korvane
