#pragma once

#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvane {

/// A web server on this machine, which also answers as a proxy. "web_server.py" tells how it can misbehave.
class WebServer {
 public:
  enum class Scheme { http, https };

  explicit WebServer(Scheme scheme = Scheme::http);

  /// Publishes a file and returns its address.
  std::string serve(const std::string& name, std::string_view content) const;

  std::string url(std::string_view path) const;
  int port() const { return port_; }
  /// Its own, signed by nobody else.
  Path certificate() const { return folder_ / "certificate.pem"; }
  /// A line for each request so far.
  std::string requests() const;

 private:
  const Scheme scheme_;
  TempDir folder_;
  std::optional<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace korvane
