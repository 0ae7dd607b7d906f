/*
 * Starts a Python web server over a folder and works with it through files: published content goes
 * below `files`, and the console file gives its port and later its requests. For HTTPS a
 * certificate is made before the server starts. The public constructors delegate to the private
 * one, which returns once the port is known.
 */
#include "support/web_server.h"

#include <fmt/ranges.h>

#include "core/files.h"
#include "core/panic.h"
#include "support/eventually.h"

namespace korvane {

WebServer::WebServer(Scheme scheme) : WebServer(scheme, {}) {}

WebServer::WebServer(const std::vector<std::string>& addresses) : WebServer(Scheme::http, addresses) {}

WebServer::WebServer(Scheme scheme, const std::vector<std::string>& addresses) : scheme_(scheme) {
  const Path console = folder_ / "console.txt";
  std::vector<std::string> command = {"/usr/bin/python3", WEB_SERVER_SCRIPT, folder_ / "files"};
  if (scheme == Scheme::https) {
    const Path key = folder_ / "key.pem";
    ChildProcess signer({"/usr/bin/openssl", "req", "-x509", "-newkey", "ed25519", "-nodes", "-subj", "/CN=test",
                         "-addext", "subjectAltName=IP:127.0.0.1", "-out", certificate(), "-keyout", key},
                        {}, console);
    if (signer.wait() != 0) panic(requests());
    command.insert(command.end(), {certificate(), key});
  }
  process_.emplace(command, Environment{{"WEB_SERVER_ADDRESSES", fmt::format("{}", fmt::join(addresses, " "))}},
                   console);
  // Waiting for the end of the line keeps a half-written port from being read; stoi stops at the
  // newline.
  if (!eventually([&] { return requests().contains('\n'); })) panic("the web server did not start");
  port_ = std::stoi(requests());
}

std::string WebServer::serve(const std::string& name, std::string_view content) const {
  folder_.write(Path("files") / name, content);
  return url(name);
}

std::string WebServer::serve_as(const std::string& name, const std::string& served) const {
  // Throws if `name` exists already, and makes no missing folders for it.
  fs::create_symlink(folder_ / "files" / served, folder_ / "files" / name);
  return url(name);
}

std::string WebServer::url(std::string_view path) const { return url_at("127.0.0.1", path); }

std::string WebServer::url_at(std::string_view host, std::string_view path) const {
  return fmt::format("{}://{}:{}/{}", scheme_ == Scheme::https ? "https" : "http", host, port_, path);
}

std::string WebServer::requests() const { return read_file(folder_ / "console.txt").value(); }

}  // namespace korvane
