#include "server/connection/origin.h"

#include "core/platform/process.h"
#include "core/platform/socket_owner.h"
#include "core/text.h"

namespace korvane {
namespace {

/// The schemes that desktop web views give their application's own pages. Every other scheme but "http" and "https"
/// is refused: browsers have many of their own, for extensions, files, settings pages or content from anyone, and a
/// list of them could never be whole.
constexpr std::string_view APPLICATION_SCHEMES[] = {"app", "tauri"};

constexpr std::uint16_t HTTP_PORT = 80;
constexpr std::uint16_t HTTPS_PORT = 443;

bool is_localhost(std::string_view host) {
  const bool is_name = host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_.") == std::string_view::npos;
  return is_name && (host == "localhost" || (host.ends_with(".localhost") && !host.starts_with('.')));
}

/// The address, with an IPv4 one in the form that an IPv6 socket sees it in (::ffff:127.0.0.1) put back into IPv4's.
SocketAddress unmapped(const SocketAddress& address) {
  constexpr std::array<std::uint8_t, 12> V4_MAPPED = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  constexpr std::size_t V4_BYTES = 4;
  if (!address.is_v6 || !std::equal(V4_MAPPED.begin(), V4_MAPPED.end(), address.ip.begin())) return address;
  SocketAddress v4 = {.port = address.port};
  std::copy_n(address.ip.begin() + V4_MAPPED.size(), V4_BYTES, v4.ip.begin());
  return v4;
}

/// Whether a connection to `address` reaches a listener on `listening`: one on the same address and port, or on all
/// addresses of its family at that port. One on all of IPv6 is taken to take IPv4 too, as it does unless the system
/// makes it IPv6 alone; where it does not, this refuses a little more than it must.
bool is_listened_on_by(const SocketAddress& address, const SocketAddress& listening) {
  const SocketAddress wanted = unmapped(address);
  const SocketAddress own = unmapped(listening);
  if (wanted.port != own.port) return false;
  if (own.ip == decltype(own.ip){}) return own.is_v6 || !wanted.is_v6;
  return wanted.is_v6 == own.is_v6 && wanted.ip == own.ip;
}

/// Whether this machine has the IPv6 loopback address, where browsers look for "localhost" first. It has not when its
/// kernel has no IPv6, so that no socket of IPv6 can be made, or when loopback has none, as with the system setting
/// "disable_ipv6", so that no socket can be bound to [::1]. Then no page can be served there either.
bool has_v6_loopback() {
  const SocketAddress address = SocketAddress::parse("[::1]:0").value();
  auto socket = Socket::create_for(address);
  if (!socket) return socket.error() != std::errc::address_family_not_supported;
  const auto bound = socket->bind(address);
  return bound || bound.error() != std::errc::address_not_available;
}

/// Whether a browser can have fetched the page only from this server's own account: each address that the origin
/// stands for, of those that this machine has, is listened on by a socket of it, and none is this server's own. Another
/// account could listen on any address of them that is left free, and have a page of its own served from there. Root's
/// sockets count only for a server of root's: a web server that root starts binds its ports, then serves the pages of
/// other accounts.
bool is_served_by_a_trusted_account(const std::vector<SocketAddress>& servers, const SocketAddress& listening) {
  bool served = false;
  for (const SocketAddress& server : servers) {
    if (is_listened_on_by(server, listening)) return false;
    if (unmapped(server).is_v6 && !has_v6_loopback()) continue;
    const auto found = find_listener(server);
    if (!found || !*found) return false;
    const std::optional<std::uint32_t> owner = (*found)->owner;
    if (owner != user_id()) return false;
    served = true;
  }
  return served;
}

/// Whether the text is one origin as a browser or a web view sends it: a scheme, "://", and a host with or without a
/// port, and nothing more: no second origin after a comma, no blank, and no path.
bool is_one_origin(std::string_view origin) {
  const std::size_t separator = origin.find("://");
  if (separator == std::string_view::npos || separator == 0) return false;
  const std::string_view scheme = origin.substr(0, separator);
  if (scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+.-") != std::string_view::npos) return false;
  std::string_view authority = origin.substr(separator + 3);
  if (authority.starts_with('[')) {
    const std::size_t bracket = authority.find(']');
    if (bracket == std::string_view::npos ||
        authority.substr(1, bracket - 1).find_first_not_of("0123456789abcdef:.") != std::string_view::npos) {
      return false;
    }
    authority = authority.substr(bracket + 1);
  } else {
    const std::size_t host_end = std::min(authority.find(':'), authority.size());
    if (authority.substr(0, host_end).find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_.") !=
        std::string_view::npos) {
      return false;
    }
    authority = authority.substr(host_end);
  }
  return authority.empty() || (authority.size() > 1 && authority[0] == ':' &&
                               authority.substr(1).find_first_not_of("0123456789") == std::string_view::npos);
}

}  // namespace

std::vector<SocketAddress> loopback_servers_of(std::string_view origin) {
  const std::string lowered = to_lower(origin);
  std::uint16_t port = 0;
  std::string_view authority;
  for (const auto& [scheme, default_port] : {std::pair{"http://", HTTP_PORT}, std::pair{"https://", HTTPS_PORT}}) {
    if (!lowered.starts_with(scheme)) continue;
    authority = std::string_view(lowered).substr(std::string_view(scheme).size());
    port = default_port;
  }
  if (port == 0 || authority.find_first_of("/?#@\\") != std::string_view::npos) return {};
  // The host is a name, an IPv4 address or an IPv6 one in brackets; a port may follow.
  const std::size_t bracket = authority.find(']');
  if (authority.starts_with('[') && bracket == std::string_view::npos) return {};
  const std::size_t host_end = authority.starts_with('[') ? bracket + 1 : authority.find(':');
  const std::string_view host = authority.substr(0, host_end);
  if (host_end != std::string_view::npos && host_end < authority.size()) {
    if (authority[host_end] != ':') return {};
    const auto given = parse_number<std::uint16_t>(authority.substr(host_end + 1));
    if (!given || *given == 0) return {};
    port = *given;
  }
  if (is_localhost(host)) {
    return {SocketAddress::parse(fmt::format("127.0.0.1:{}", port)).value(),
            SocketAddress::parse(fmt::format("[::1]:{}", port)).value()};
  }
  const std::optional<SocketAddress> address = SocketAddress::parse(fmt::format("{}:{}", host, port));
  if (!address || !address->is_loopback()) return {};
  return {*address};
}

bool is_trusted_origin(std::string_view origin, const SocketAddress& listening) {
  const std::string lowered = to_lower(origin);
  // Not "null" either, which a sandboxed page of any site sends.
  if (!is_one_origin(lowered)) return false;
  const std::size_t separator = lowered.find("://");
  const std::string_view scheme = std::string_view(lowered).substr(0, separator);
  if (scheme == "http" || scheme == "https") {
    return is_served_by_a_trusted_account(loopback_servers_of(lowered), listening);
  }
  return std::ranges::find(APPLICATION_SCHEMES, scheme) != std::end(APPLICATION_SCHEMES);
}

}  // namespace korvane
