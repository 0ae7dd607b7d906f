#include "server/origin.h"

#include "core/platform/socket.h"
#include "core/text.h"

namespace korvane {
namespace {

std::string_view without_port(std::string_view authority) {
  const std::size_t colon = authority.rfind(':');
  const bool has_port = colon != std::string_view::npos && parse_number<std::uint16_t>(authority.substr(colon + 1));
  return has_port ? authority.substr(0, colon) : authority;
}

bool is_this_machine(std::string_view host) {
  if (const auto address = SocketAddress::parse(fmt::format("{}:0", host))) return address->is_loopback();
  const bool is_name = host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_.") == std::string_view::npos;
  return is_name && (host == "localhost" || host.ends_with(".localhost"));
}

}  // namespace

bool is_trusted_origin(std::string_view origin) {
  const std::string lowered = to_lower(origin);
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (lowered.starts_with(scheme)) return is_this_machine(without_port(lowered.substr(scheme.size())));
  }
  return lowered != "null";  // What a sandboxed page of any site sends.
}

}  // namespace korvane
