#include "net/proxy.h"

#include <memory>

#include <curl/curl.h>

#include "core/platform/process.h"
#include "core/text.h"

namespace korvane {
namespace {

constexpr std::string_view SCHEME_END = "://";

/// As the user and the password in a URL: every byte but the unreserved ones is encoded.
std::string percent_encoded(std::string_view text) {
  // Given no length, curl would measure the text itself, past the end of a view.
  if (text.empty()) return {};
  const std::unique_ptr<char, decltype(&curl_free)> encoded(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
  if (encoded == nullptr) throw std::bad_alloc();
  return encoded.get();
}

/// `shown` is `address` without its password. Every text for the user is made from it, so none can leak the password.
Result<ResolvedProxy> resolve_address(const std::string& address, const std::string& shown) {
  std::string effective = TRY(normalize_proxy_address(shown));
  const Result<std::string> url = normalize_proxy_address(address);
  if (!url) return fail("malformed address");
  return ResolvedProxy{.url = *url, .effective = std::move(effective)};
}

ResolvedProxy system_proxy() {
  for (const char* variable : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy", "HTTP_PROXY"}) {
    const std::optional<std::string> value = env_string(variable);
    if (!value) continue;
    const std::string address(trim(*value));
    const std::string shown = mask_proxy_password(address);
    const Result<ResolvedProxy> proxy = resolve_address(address, shown);
    if (proxy) return *proxy;
    return {.note = fmt::format("System proxy \"{}\" unusable: {}.", shown, proxy.error())};
  }
  return {};
}

ResolvedProxy manual_proxy(const ProxySettings& settings) {
  std::string address(trim(settings.host));
  if (address.empty()) return {.note = "No proxy host set: connections go direct."};
  if (settings.user.contains(':')) return {.note = "A proxy username cannot contain ':'."};
  if (settings.port != 0) address += fmt::format(":{}", settings.port);

  std::string shown = mask_proxy_password(address);
  if (!settings.user.empty()) {
    shown = mask_proxy_password(fmt::format("{}:@{}", settings.user, address));
    address = fmt::format("{}:{}@{}", percent_encoded(settings.user), percent_encoded(settings.password), address);
  }
  Result<ResolvedProxy> proxy = resolve_address(address, shown);
  if (!proxy) return {.note = proxy.error()};
  if (settings.port == 0) proxy->note = "No proxy port set: port 80 is assumed.";
  return *proxy;
}

}  // namespace

ResolvedProxy resolve_proxy(const ProxySettings& settings) {
  if (settings.mode == ProxyMode::direct) return {};
  return settings.mode == ProxyMode::system ? system_proxy() : manual_proxy(settings);
}

Result<std::string> normalize_proxy_address(std::string_view address) {
  address = trim(address);
  if (address.find_first_not_of('/') == std::string_view::npos) return fail("empty address");
  if (const std::size_t end = address.find(SCHEME_END); end != std::string_view::npos) {
    const std::string scheme = to_lower(address.substr(0, end));
    if (scheme == "socks" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5") {
      return fail("SOCKS proxies are not supported");
    }
    if (scheme != "http") return fail("unsupported scheme \"{}\"", address.substr(0, end));
    address.remove_prefix(end + SCHEME_END.size());
  }
  while (address.ends_with('/')) address.remove_suffix(1);
  if (address.empty()) return fail("no host");
  return fmt::format("http://{}", address);
}

std::string mask_proxy_password(std::string_view address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  // The first colon ends either the scheme or the user.
  std::size_t user_end = address.find(':');
  if (user_end < at && address.substr(user_end).starts_with(SCHEME_END)) user_end = address.find(':', user_end + 1);
  return fmt::format("{}:***{}", address.substr(0, std::min(user_end, at)), address.substr(at));
}

}  // namespace korvane
