// Requests over http and https. They block, and any thread may make them. Certificates are checked against the
// system's roots, or those in `SSL_CERT_FILE`. No failure's text holds any part of an address, which may be a secret.
#pragma once

#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/result.h"
#include "net/proxy.h"

namespace korvane {

bool is_https(std::string_view url);

/// The address without a user or password before its host, to keep or show. They end at the last "@" before the
/// first "/" after the scheme, whatever comes between.
std::string without_credentials(std::string_view url);

class HttpAgent {
 public:
  /// A proxy that cannot be used is logged under the name `user`, and the requests go direct.
  HttpAgent(std::string_view user, const ProxySettings& proxy, std::chrono::seconds time_limit);

  /// The whole body of a successful answer.
  Result<std::string> get(const std::string& url) const;

  /// A redirect is a failure: the body goes to this address or nowhere.
  /// A redirect is a failure: the body goes to this address or nowhere.
  Result<void> post_json(const std::string& url, const std::string& body) const;

 private:
  struct Response {
    long status = 0;
    std::string body;
    std::string redirect;
  };

  Result<Response> follow_redirects(std::string url) const;
  /// Posts `json` unless it is null.
  Result<Response> exchange(const std::string& url, const std::string* json, Clock::time_point deadline) const;

  std::chrono::seconds time_limit_;  ///< For a request with all its redirects.
  std::string proxy_;                ///< Empty for none.
  std::string proxy_credentials_;
};

}  // namespace korvane
