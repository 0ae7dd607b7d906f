// Which proxy, if any, the server's requests go through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "protocol/settings.h"

namespace korvane {

struct ProxySettings {
  ProxyMode mode = ProxyMode::system;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
};

struct ResolvedProxy {
  /// None for a direct connection. It holds the password, percent-encoded, and so is for the HTTP client alone.
  std::optional<std::string> url;
  std::optional<std::string> effective;  ///< The address to show.
  std::optional<std::string> note;       ///< A sentence for the user.
};

/// The system's proxy is read from the environment at every call.
ResolvedProxy resolve_proxy(const ProxySettings& settings);

/// The address with "http://" in front, the only kind of proxy that is spoken.
Result<std::string> normalize_proxy_address(std::string_view address);

/// The address with "***" for all between its user and its last "@". It need not be well formed.
std::string mask_proxy_password(std::string_view address);

}  // namespace korvane
