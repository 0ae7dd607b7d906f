#include "net/http.h"

#include <curl/curl.h>

#include "core/log.h"
#include "core/platform/process.h"
#include "core/text.h"
#include "net/answer.h"
#include "net/request.h"

namespace korvane {
namespace {

constexpr auto CONNECT_LIMIT = 10s;
constexpr long DEFAULT_PROXY_PORT = 80;
constexpr long STATUS_OK = 200;
constexpr long FIRST_ERROR_STATUS = 400;

/// The body of a request that a thread makes and waits for, as it arrives.
struct Received {
  Answer answer;
  std::string body;
};

/// Taking less than it is given ends the transfer.
std::size_t append_body(char* data, std::size_t, std::size_t size, void* target) {
  auto& received = *static_cast<Received*>(target);
  if (!received.answer.begun() && !received.answer.body_begins({data, size})) return 0;
  if (size > LARGEST_BODY - received.body.size()) {
    received.answer.refuse(too_large());
    return 0;
  }
  received.body.append(data, size);
  return size;
}

}  // namespace

bool is_https(std::string_view url) { return to_lower(url).starts_with("https://"); }

std::string without_credentials(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t host_begin = scheme_end + 3;
  // A password may hold a "?" or a "#", which would otherwise end the host and leave the rest of it in sight.
  const std::string_view authority = url.substr(host_begin, url.find('/', host_begin) - host_begin);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return fmt::format("{}{}", url.substr(0, host_begin), url.substr(host_begin + at + 1));
}

std::string site_of(std::string_view url) {
  std::string address = to_lower(without_credentials(url));
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string::npos) return address;
  const std::size_t host_begin = scheme_end + 3;
  std::string_view authority = std::string_view(address).substr(host_begin);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // A port comes after the last colon, unless that is within the brackets of an IPv6 address.
  const std::size_t colon = authority.rfind(':');
  const bool has_port = colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos;
  if (has_port) return fmt::format("{}{}", address.substr(0, host_begin), authority);
  return fmt::format("{}{}:{}", address.substr(0, host_begin), authority, is_https(address) ? 443 : 80);
}

HttpAgent::HttpAgent(std::string_view user, const ProxySettings& proxy, std::chrono::seconds time_limit)
    : time_limit_(time_limit) {
  const ResolvedProxy resolved = resolve_proxy(proxy);
  if (!resolved.url) {
    if (resolved.note) log_line("{}: unusable proxy: {}", user, *resolved.note);
    return;
  }
  // The credentials go apart, as a password may hold characters that mean something in an address.
  proxy_ = *resolved.url;
  if (const std::size_t at = proxy_.rfind('@'); at != std::string::npos) {
    const std::size_t begin = std::string_view("http://").size();
    proxy_credentials_ = proxy_.substr(begin, at - begin);
    proxy_.erase(begin, at + 1 - begin);
  }
  if (const Result<void> usable = check_address(proxy_); !usable) {
    log_line("{}: unusable proxy: {}", user, usable.error());
    proxy_.clear();
  }
}

Result<std::string> HttpAgent::get(const std::string& url) const {
  Response response = TRY(follow_redirects(url));
  if (response.status != STATUS_OK) return fail("HTTP status {}", response.status);
  return std::move(response.body);
}

// What is posted may be meant for that address alone, so a redirect is not followed.
Result<void> HttpAgent::post_json(const std::string& url, const std::string& body) const {
  const Response response = TRY(exchange(url, &body, Clock::now() + time_limit_));
  if (!response.redirect.empty())
    return fail("HTTP status {}: a post is not sent on to another address", response.status);
  if (response.status >= FIRST_ERROR_STATUS) return fail("HTTP status {}", response.status);
  return {};
}

// Left to libcurl, a request that began with http could go on to https and back again.
Result<HttpAgent::Response> HttpAgent::follow_redirects(std::string url) const {
  const auto deadline = Clock::now() + time_limit_;
  for (int redirects = 0; redirects <= MOST_REDIRECTS; ++redirects) {
    Response response = TRY(exchange(url, nullptr, deadline));
    if (response.redirect.empty()) return response;
    if (is_https(url) && !is_https(response.redirect)) return fail("a redirect leads away from https");
    url = std::move(response.redirect);
  }
  return fail("too many redirects");
}

void HttpAgent::prepare(void* handle, const std::string& url, Clock::time_point deadline) const {
  CURL* const curl = static_cast<CURL*>(handle);
  const auto set = [&](CURLoption option, auto value) { curl_easy_setopt(curl, option, value); };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, long{CONNECT_LIMIT / 1ms});
  set(CURLOPT_TIMEOUT_MS, std::max<long>((deadline - Clock::now()) / 1ms, 1));
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  // Setting these two, even to nothing, keeps libcurl from reading the environment by its own rules.
  set(CURLOPT_PROXY, proxy_.c_str());
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_PROXYPORT, DEFAULT_PROXY_PORT);
  if (!proxy_credentials_.empty()) set(CURLOPT_PROXYUSERPWD, proxy_credentials_.c_str());
  if (const auto roots = env_string("SSL_CERT_FILE")) set(CURLOPT_CAINFO, roots->c_str());
}

Result<HttpAgent::Response> HttpAgent::exchange(const std::string& url, const std::string* json,
                                                Clock::time_point deadline) const {
  TRY(curl_ready());
  TRY(check_address(url));

  Received received;
  const auto headers =
      owned<curl_slist_free_all>(curl_slist_append(nullptr, "Content-Type: application/json; charset=UTF-8"));
  const auto curl = owned<curl_easy_cleanup>(curl_easy_init());
  const auto set = [&](CURLoption option, auto value) { curl_easy_setopt(curl.get(), option, value); };
  prepare(curl.get(), url, deadline);
  received.answer.watch(curl.get());
  set(CURLOPT_WRITEFUNCTION, without_panics<append_body>);
  set(CURLOPT_WRITEDATA, &received);
  if (json != nullptr) {
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_POSTFIELDS, json->c_str());
  }

  const CURLcode outcome = curl_easy_perform(curl.get());
  if (outcome != CURLE_OK) return std::unexpected(received.answer.failure(outcome));
  Response response{.body = std::move(received.body)};
  const char* redirect = nullptr;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &redirect);
  if (redirect != nullptr) response.redirect = redirect;
  return response;
}

}  // namespace korvane
