#include "server/origin.h"

#include "core/platform/process.h"
#include "core/platform/socket_owner.h"
#include "core/text.h"

namespace korvane {
namespace {

/// Schemes of the pages and extensions of browsers that are not served from an address: whoever can write a file,
/// or have an extension installed, could run one.
constexpr std::string_view BROWSER_SCHEMES[] = {
    // clang-format off
    "file", "chrome-extension", "moz-extension", "safari-web-extension", "ms-browser-extension", "extension",
    "chrome", "chrome-untrusted", "isolated-app", "devtools", "about", "blob", "data", "filesystem", "javascript",
    // clang-format on
};

constexpr std::uint16_t HTTP_PORT = 80;
constexpr std::uint16_t HTTPS_PORT = 443;

bool is_scheme(std::string_view text) {
  return !text.empty() && text.front() >= 'a' && text.front() <= 'z' &&
         text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") == std::string_view::npos;
}

bool is_localhost(std::string_view host) {
  const bool is_name = host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_.") == std::string_view::npos;
  return is_name && (host == "localhost" || (host.ends_with(".localhost") && !host.starts_with('.')));
}

/// Whether every listener that a browser may have fetched the page from is of this server's account or of root, and
/// at least one listens.
bool is_served_by_a_trusted_account(const std::vector<SocketAddress>& servers) {
  bool served = false;
  for (const SocketAddress& server : servers) {
    const auto found = find_listener(server);
    if (!found) return false;
    if (!*found) continue;
    const std::optional<std::uint32_t> owner = (*found)->owner;
    if (owner != user_id() && owner != 0) return false;
    served = true;
  }
  return served;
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

bool is_trusted_origin(std::string_view origin) {
  const std::string lowered = to_lower(origin);
  const std::size_t separator = lowered.find("://");
  if (separator == std::string::npos) return false;  // Such as "null", which a sandboxed page of any site sends.
  const std::string_view scheme = std::string_view(lowered).substr(0, separator);
  if (scheme == "http" || scheme == "https") return is_served_by_a_trusted_account(loopback_servers_of(lowered));
  return is_scheme(scheme) && std::ranges::find(BROWSER_SCHEMES, scheme) == std::end(BROWSER_SCHEMES);
}

}  // namespace korvane
