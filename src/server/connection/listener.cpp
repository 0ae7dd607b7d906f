#include "server/connection/listener.h"

#include <atomic>
#include <limits>
#include <thread>

#include "core/json/value.h"
#include "core/log.h"
#include "core/platform/process.h"
#include "core/platform/socket_owner.h"
#include "core/text.h"
#include "server/connection/websocket.h"

namespace korvane {
namespace {

constexpr std::string_view DEFAULT_HOST = "127.0.0.1";
constexpr std::string_view DEFAULT_PORT = "4911";
constexpr auto PROBE_PATIENCE = 500ms;
constexpr int BIND_ATTEMPTS = 10;
constexpr auto BIND_PAUSE = 200ms;
constexpr auto ACCEPT_PAUSE = 100ms;
constexpr auto ACCEPT_FAILURE_LOG_PAUSE = 1s;
/// How long an accept waits for a connection before it looks again.
constexpr auto READY_PATIENCE = std::chrono::milliseconds(std::chrono::hours(1));

std::optional<std::string_view> listen_option(std::span<const std::string_view> arguments) {
  constexpr std::string_view JOINED = "--listen=";
  std::optional<std::string_view> value;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    if (arguments[index].starts_with(JOINED)) {
      value = arguments[index].substr(JOINED.size());
    } else if (arguments[index] == "--listen") {
      ++index;
      value = index < arguments.size() ? std::optional(arguments[index]) : std::nullopt;
    }
  }
  return value;
}

std::string completed(std::string_view text) {
  if (text.empty()) return fmt::format("{}:{}", DEFAULT_HOST, DEFAULT_PORT);
  const bool is_port = parse_number<std::uint16_t>(text.substr(text.starts_with('+') ? 1 : 0)).has_value();
  if (is_port) return fmt::format("{}:{}", DEFAULT_HOST, text);

  const bool bracketed = text.starts_with('[');
  if (!bracketed && std::ranges::count(text, ':') > 1) return fmt::format("[{}]:{}", text, DEFAULT_PORT);
  const bool has_port = text.find(':', bracketed ? text.find(']') : 0) != std::string_view::npos;
  return has_port ? std::string(text) : fmt::format("{}:{}", text, DEFAULT_PORT);
}

Result<SocketAddress> parse_address(const std::string& text) {
  if (const auto address = SocketAddress::parse(text)) return *address;
  return fail("{}: invalid socket address syntax", text);
}

std::string describe(std::error_code error) { return fmt::format("{} (os error {})", error.message(), error.value()); }

/// The account of the socket that holds the address, where it can be found.
std::optional<std::uint32_t> holder_of(const SocketAddress& address) {
  const auto found = find_holder(address);
  return found && *found ? (*found)->owner : std::nullopt;
}

std::unexpected<std::string> held_by(const std::string& address, std::uint32_t account) {
  return fail("{} is held by another account (uid {})", address, account);
}

bool is_server_info(std::string_view text) {
  const auto message = json::parse(text);
  return message && (*message)["type"] == "server_info";
}

Socket::Outcome<Connection> accept_connection(Socket& listener) {
  SocketAddress peer;
  Socket stream = TRY(listener.accept(&peer));
  const SocketAddress local = stream.local_address();
  return Connection{.stream = std::move(stream), .peer = peer, .local = local, .accepted = Clock::now()};
}

bool is_nothing_waiting(std::error_code error) {
  return error == std::errc::operation_would_block || error == std::errc::resource_unavailable_try_again;
}

Socket::Outcome<void> bind_and_listen(Socket& socket, const SocketAddress& address) {
  TRY(socket.bind(address));
  return socket.listen();
}

}  // namespace

std::string listen_address(std::span<const std::string_view> arguments) {
  const std::string from_environment = env_string("KORVANE_LISTEN").value_or("");
  return completed(trim(listen_option(arguments).value_or(from_environment)));
}

Result<bool> another_server_answers(const std::string& address) {
  const SocketAddress target = TRY(parse_address(address)).for_local_client();
  auto stream = Socket::connect(target, PROBE_PATIENCE);
  if (!stream) return false;
  const SocketAddress answering = stream->peer_address();
  const SocketAddress asking = stream->local_address();
  const auto socket = WebSocket::over(*std::move(stream));
  if (!socket) return fail("could not ask {} who answers: {}", address, describe(socket.error()));
  const auto greeting = (*socket)->first_text_from(to_string(target), PROBE_PATIENCE);
  // Any account may listen on an address that is free, and answer as a server would: only one of this account or of
  // root may stand in for this one. Once it has answered, its end of the connection is surely accepted.
  const auto found = find_connection(answering, asking);
  if (!found) return fail("could not find whose socket answers on {}: {}", address, describe(found.error()));
  std::optional<std::uint32_t> owner = *found ? (*found)->owner : std::nullopt;
  // Where it has closed meanwhile, or was gone before it answered, the listener that took it holds the address.
  if (!owner) owner = holder_of(target);
  if (owner && *owner != user_id() && *owner != 0) return held_by(address, *owner);
  if (!greeting || !is_server_info(*greeting)) {
    return fail("{} is held by something that does not speak this protocol", address);
  }
  if (!owner) return fail("{} is held by a server whose account cannot be found", address);
  return true;
}

Result<Socket> listen_on(const std::string& address) {
  const SocketAddress parsed = TRY(parse_address(address));
  for (int attempt = 1; attempt <= BIND_ATTEMPTS; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(BIND_PAUSE);
    auto socket = Socket::create_for(parsed);
    if (!socket) return std::unexpected(describe(socket.error()));
    const auto listening = bind_and_listen(*socket, parsed);
    if (listening) return *std::move(socket);
    if (listening.error() != std::errc::address_in_use) {
      return fail("could not listen on {}: {}", address, describe(listening.error()));
    }
  }
  // Some socket holds the address all along, as one bound to it for a client's connection may.
  const std::optional<std::uint32_t> owner = holder_of(parsed);
  if (owner && *owner != user_id() && *owner != 0) return held_by(address, *owner);
  return fail("{} stayed busy", address);
}

Connection next_connection(Socket& listener) {
  // The ticks of the clock when a failure was last logged, by whichever thread accepts.
  static std::atomic<Clock::rep> last_logged = std::numeric_limits<Clock::rep>::min();
  while (true) {
    auto connection = accept_connection(listener);
    if (connection) return *std::move(connection);
    // Another thread has taken the one that was waiting.
    if (is_nothing_waiting(connection.error())) {
      listener.wait_readable(READY_PATIENCE);
      continue;
    }
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep logged = last_logged.load();
    const auto pause = std::chrono::duration_cast<Clock::duration>(ACCEPT_FAILURE_LOG_PAUSE).count();
    if ((logged < 0 || now - logged >= pause) && last_logged.compare_exchange_strong(logged, now)) {
      log_line("could not accept a connection: {}", describe(connection.error()));
    }
    std::this_thread::sleep_for(ACCEPT_PAUSE);
  }
}

std::vector<Connection> next_connections(Socket& listener, std::size_t most) {
  std::vector<Connection> connections;
  connections.push_back(next_connection(listener));
  while (connections.size() < most) {
    // A failure is left to the next call, which waits it out.
    auto connection = accept_connection(listener);
    if (!connection) break;
    connections.push_back(*std::move(connection));
  }
  return connections;
}

}  // namespace korvane
