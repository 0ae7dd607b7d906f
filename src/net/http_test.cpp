#include "net/http.h"

#include <gmock/gmock.h>

#include "core/platform/socket.h"
#include "support/web_server.h"

namespace korvane {
namespace {

using testing::HasSubstr;

std::string get(const std::string& url, const ProxySettings& proxy = {ProxyMode::direct},
                std::chrono::seconds limit = 60s) {
  const Result<std::string> body = HttpAgent("test", proxy, limit).get(url);
  return body ? *body : "failed: " + body.error();
}

TEST(Http, GivesAWholeBodyOrSaysWhyNot) {
  const WebServer web;
  web.serve("file", "content");
  const std::pair<std::string, const char*> cases[] = {
      {web.url("gzip/file"), "content"},
      {web.url("redirect/" + web.url("file")), "content"},
      {web.url("missing"), "failed: HTTP status 404"},
      {web.url("cut/file"), "failed: Transferred a partial file"},
      {web.url("endless/"), "failed: the answer is larger than 16 MiB"},
      {web.url("redirect/file"), "failed: too many redirects"},
      {web.url("redirect/file:///etc/passwd"), "failed: Unsupported protocol"},
      {"file:///etc/passwd", "failed: Unsupported protocol"},
      {web.url("file") + '\0', "failed: not a usable address"}};
  for (const auto& [url, expected] : cases) EXPECT_THAT(get(url), testing::StartsWith(expected)) << url;
}

TEST(Http, PostsToTheAddressGivenAndNoOther) {
  const WebServer web;
  const WebServer elsewhere;
  const HttpAgent agent("test", {ProxyMode::direct}, 60s);
  const std::string hook = elsewhere.serve("hook", "");
  EXPECT_TRUE(agent.post_json(hook, "{}"));
  EXPECT_EQ(agent.post_json(web.url("redirect/" + hook), R"({"secret":1})").error(),
            "HTTP status 307: a post is not sent on to another address");
  EXPECT_THAT(web.requests(), HasSubstr("POST /redirect/"));
  EXPECT_THAT(elsewhere.requests(), testing::Not(HasSubstr("secret")));
}

TEST(Http, AnAddressLosesOnlyItsCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://ann:secret@host:8080/a.js?x=@#y", "http://host:8080/a.js?x=@#y"},
      {"https://ann@host/a@b.js", "https://host/a@b.js"},
      {"HTTP://a:b@c@host", "HTTP://host"},
      {"http://frank:FR#ET@host/a.js", "http://host/a.js"},
      {"http://frank:FR?ET@host:81?a", "http://host:81?a"},
      {"http://host?a=@#b", "http://#b"},
      {"http://host/a.js", "http://host/a.js"},
      {"host/a@b", "host/a@b"}};
  for (const auto& [url, expected] : cases) EXPECT_EQ(without_credentials(url), expected) << url;
}

TEST(Http, GivesUpOnAServerThatStalls) {
  const SocketAddress any_port = SocketAddress::parse("127.0.0.1:0").value();
  Socket mute = Socket::create_for(any_port).value();
  ASSERT_TRUE(mute.bind(any_port) && mute.listen());
  EXPECT_EQ(get("http://" + to_string(mute.local_address()), {ProxyMode::direct}, 1s), "failed: Timeout was reached");
}

TEST(Http, ChecksCertificatesAndNeverLeavesHttps) {
  const WebServer plain;
  const WebServer secure(WebServer::Scheme::https);
  EXPECT_THAT(get(secure.serve("file", "content")), HasSubstr("certificate"));

  setenv("SSL_CERT_FILE", secure.certificate().c_str(), 1);
  EXPECT_EQ(get(plain.url("redirect/" + secure.url("file"))), "content");
  const std::string back_to_http = secure.url("redirect/" + plain.serve("file", "forged"));
  EXPECT_EQ(get(plain.url("redirect/" + back_to_http)), "failed: a redirect leads away from https");
}

TEST(Http, OnlyTheSettingsChooseTheProxy) {
  const WebServer origin;
  const WebServer proxy;
  const std::string url = origin.serve("file", "direct");
  proxy.serve("file", "proxied");
  setenv("https_proxy", proxy.url("").c_str(), 1);
  setenv("http_proxy", proxy.url("").c_str(), 1);
  setenv("no_proxy", "*", 1);

  EXPECT_EQ(get(url, {ProxyMode::direct}), "direct");
  EXPECT_EQ(get(url, {ProxyMode::system}), "proxied");
  EXPECT_EQ(get(url, {ProxyMode::manual, "not a host", 1}), "direct");
  const auto port = static_cast<std::uint16_t>(proxy.port());
  EXPECT_EQ(get(url, {ProxyMode::manual, "127.0.0.1", port, "ann", "p@:/%41"}), "proxied");
  EXPECT_THAT(proxy.requests(), HasSubstr("Basic YW5uOnBAOi8lNDE="));
}

}  // namespace
}  // namespace korvane
