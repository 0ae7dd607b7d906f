#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvane {

/// A web server on this machine, which also answers as a proxy. "web_server.py" tells how it can misbehave.
class WebServer {
 public:
  enum class Scheme { http, https };

  explicit WebServer(Scheme scheme = Scheme::http);
  /// One that also listens on the same port of these addresses of this machine, such as "127.0.0.2" or "::1".
  explicit WebServer(const std::vector<std::string>& addresses);

  /// Publishes a file and returns its address.
  std::string serve(const std::string& name, std::string_view content) const;
  /// Publishes a file that it serves already under another name, as a link, and returns its address.
  std::string serve_as(const std::string& name, const std::string& served) const;

  std::string url(std::string_view path) const;
  /// At another of its addresses, or names: "127.0.0.2", "[::1]", "localhost".
  std::string url_at(std::string_view host, std::string_view path) const;
  int port() const { return port_; }
  /// Its own, signed by nobody else.
  Path certificate() const { return folder_ / "certificate.pem"; }
  /// A line for each request so far.
  std::string requests() const;

 private:
  WebServer(Scheme scheme, const std::vector<std::string>& addresses);

  const Scheme scheme_;
  TempDir folder_;
  std::optional<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace korvane
