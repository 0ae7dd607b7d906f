#include "net/http.h"

#include <array>
#include <fstream>
#include <future>
#include <mutex>
#include <span>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>

#include "core/platform/socket.h"
#include "net/transfer.h"
#include "support/eventually.h"
#include "support/web_server.h"

namespace korvane {
namespace {

using testing::HasSubstr;

std::string get(const std::string& url, const ProxySettings& proxy = {ProxyMode::direct},
                std::chrono::seconds limit = 60s) {
  const Result<std::string> body = HttpAgent("test", proxy, limit).get(url);
  return body ? *body : "failed: " + body.error();
}

Result<void> without_value(const Result<Downloaded>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return {};
}

/// The same through the download thread, whose pieces it puts together, following the redirects that it reports.
std::string download(const std::string& url, const ProxySettings& proxy = {ProxyMode::direct},
                     std::chrono::seconds limit = 60s) {
  const HttpAgent agent("test", proxy, limit);
  auto body = std::make_shared<std::string>();
  Download next{.url = url, .time_left = limit};
  while (true) {
    std::promise<Result<Downloaded>> outcome;
    std::future<Result<Downloaded>> ended = outcome.get_future();
    next.take = [body](std::string_view piece) -> Result<bool> {
      body->append(piece);
      return true;
    };
    next.done = [&outcome](const Result<Downloaded>& done) { outcome.set_value(done); };
    const int redirects = next.redirects;
    const Result<void> started = agent.start(std::move(next));
    if (!started) return "failed: " + started.error();
    const Result<Downloaded> done = ended.get();
    if (!done) return "failed: " + done.error();
    if (done->redirect.empty()) return *body;
    next = {.url = done->redirect, .redirects = redirects + 1, .time_left = done->time_left};
  }
}

TEST(Http, GivesAWholeBodyOrSaysWhyNot) {
  const WebServer web;
  web.serve("file", "content");
  const std::pair<std::string, const char*> cases[] = {
      {web.url("gzip/file"), "content"},
      {web.url("redirect/" + web.url("file")), "content"},
      {web.url("missing"), "failed: HTTP status 404"},
      {web.url("chunks/file"), "content"},
      {web.url("cut/file"), "failed: Transferred a partial file"},
      {web.url("endless/"), "failed: the answer is larger than 16 MiB"},
      {web.url("long-header/"), "failed: the answer's header has a line longer than 100 KiB"},
      {web.url("headers/"), "failed: the answer's header is longer than 64 KiB"},
      {web.url("bare/file"), "failed: the site's answer has no HTTP header (it may speak another protocol)"},
      {web.url("tls/"), "failed: the site answered in TLS: its address is to begin with https"},
      {web.url("redirect/file"), "failed: too many redirects"},
      {web.url("redirect/file:///etc/passwd"), "failed: Unsupported protocol"},
      {"file:///etc/passwd", "failed: Unsupported protocol"},
      {web.url("file") + '\0', "failed: not a usable address"}};
  for (const auto& [url, expected] : cases) {
    EXPECT_THAT(get(url), testing::StartsWith(expected)) << url;
    EXPECT_THAT(download(url), testing::StartsWith(expected)) << url;
  }
}

TEST(Http, DownloadsSideBySideOnOneThreadAndTheirTakerMayStopThem) {
  const WebServer web;
  web.serve("file", "content");
  std::promise<Result<void>> outcome;
  std::future<Result<void>> ended = outcome.get_future();
  ASSERT_TRUE(
      HttpAgent("test", {ProxyMode::direct}, 60s)
          .start({.url = web.url("held/file"),
                  .take = [](std::string_view) -> Result<bool> { return true; },
                  .done = [&outcome](const Result<Downloaded>& done) { outcome.set_value(without_value(done)); }}));
  // While the first waits for its answer, others come and go.
  for (int again = 0; again < 3; ++again) EXPECT_EQ(download(web.url("file")), "content");
  web.serve("released", "");
  EXPECT_TRUE(ended.get());

  const Result<void> refused = [&] {
    std::promise<Result<void>> stopped;
    std::future<Result<void>> result = stopped.get_future();
    std::ignore =
        HttpAgent("test", {ProxyMode::direct}, 60s)
            .start({.url = web.url("file"),
                    .take = [](std::string_view) -> Result<bool> { return fail("no room"); },
                    .done = [&stopped](const Result<Downloaded>& done) { stopped.set_value(without_value(done)); }});
    return result.get();
  }();
  EXPECT_EQ(refused.error(), "no room");
}

/// A taker that has room for one piece after each `resume_downloads`, and none before the first.
struct ScantTaker {
  std::mutex mutex;
  std::vector<std::size_t> pieces;
  std::string body;
  bool room = false;
  int refused = 0;
  bool waiting = false;  ///< It refused a piece, and has not been given room since.
  std::optional<Result<Downloaded>> outcome;
  std::optional<std::size_t> pieces_at_the_end;

  Download download(std::string url, std::chrono::seconds limit) {
    return {.url = std::move(url),
            .time_left = limit,
            .take = [this](std::string_view piece) -> Result<bool> {
              const std::lock_guard lock(mutex);
              if (!std::exchange(room, false)) {
                ++refused;
                waiting = true;
                return false;
              }
              pieces.push_back(piece.size());
              body.append(piece);
              return true;
            },
            .done =
                [this](Result<Downloaded> done) {
                  const std::lock_guard lock(mutex);
                  pieces_at_the_end = pieces.size();
                  outcome = std::move(done);
                }};
  }
  /// Gives it room once it has refused a piece.
  bool make_room() {
    if (!eventually([&] {
          const std::lock_guard lock(mutex);
          return waiting || outcome;
        }))
      return false;
    const std::lock_guard lock(mutex);
    room = true;
    waiting = false;
    resume_downloads();
    return true;
  }
  bool over() {
    const std::lock_guard lock(mutex);
    return outcome.has_value();
  }
};

TEST(Http, ATakerWithoutRoomHoldsItsDownloadWhichLosesNothingAndWhoseTimeStopsMeanwhile) {
  const WebServer web;
  std::string content;
  for (int line = 0; content.size() < std::size_t{200} << 10; ++line) content += fmt::format("line {}\n", line);
  web.serve("file", content);
  web.serve("small", "content");
  const HttpAgent agent("test", {ProxyMode::direct}, 60s);

  ScantTaker held;
  // Given room only after twice their time, one is held as it arrives, the other once it has all arrived.
  std::array<ScantTaker, 2> waiting;
  ASSERT_TRUE(agent.start(held.download(web.url("chunks/file"), 60s)));
  ASSERT_TRUE(agent.start(waiting[0].download(web.url("file"), 1s)));
  ASSERT_TRUE(agent.start(waiting[1].download(web.url("small"), 1s)));
  while (!held.over()) ASSERT_TRUE(held.make_room());
  ASSERT_TRUE(held.outcome && *held.outcome) << held.outcome->error();
  EXPECT_EQ(held.body, content);
  // A body that came a byte at a time is taken in pieces of a useful size, each refused once, the last before `done`.
  ASSERT_EQ(held.pieces.size(), 4);
  for (const std::size_t piece : std::span(held.pieces).first(3)) {
    EXPECT_GT(piece, 48 << 10);
    EXPECT_LE(piece, 64 << 10);
  }
  EXPECT_EQ(held.refused, 4);
  EXPECT_EQ(held.pieces_at_the_end, 4);

  std::this_thread::sleep_for(2s);
  for (ScantTaker& later : waiting) {
    EXPECT_FALSE(later.over());
    while (!later.over()) ASSERT_TRUE(later.make_room());
    ASSERT_TRUE(*later.outcome) << later.outcome->error();
  }
  EXPECT_EQ(waiting[0].body, content);
  EXPECT_EQ(waiting[1].body, "content");
}

/// A taker that always has room.
Download into(std::string url, const std::shared_ptr<std::string>& body, std::promise<Result<Downloaded>>& outcome) {
  return {.url = std::move(url),
          .take = [body](std::string_view piece) -> Result<bool> {
            body->append(piece);
            return true;
          },
          .done = [&outcome](Result<Downloaded> done) { outcome.set_value(std::move(done)); }};
}

TEST(Http, AHeldEncodedDownloadKeepsItsBodyAsItCameAndDecodesItInPiecesOfAUsefulSize) {
  const WebServer web;
  // 12 MiB that gzip makes some 12 KiB of, which libcurl reads at once.
  std::string content;
  for (int line = 0; content.size() < std::size_t{12} << 20; ++line) content += fmt::format("{:>80}\n", line % 10);
  web.serve("file", content);
  const HttpAgent agent("test", {ProxyMode::direct}, 60s);
  ScantTaker held;
  ASSERT_TRUE(agent.start(held.download(web.url("gzip/file"), 60s)));
  while (!held.over()) ASSERT_TRUE(held.make_room());
  ASSERT_TRUE(held.outcome && *held.outcome) << held.outcome->error();
  EXPECT_TRUE(held.body == content) << held.body.size() << " bytes of " << content.size();
  ASSERT_EQ(held.pieces.size(), content.size() / GATHERED_PIECE + 1);
  for (const std::size_t piece : std::span(held.pieces).first(held.pieces.size() - 1)) EXPECT_EQ(piece, GATHERED_PIECE);

  const std::pair<std::string_view, std::string_view> refused[] = {
      {"encoded/br/file", "the answer is encoded as \"br\", which the downloads do not undo"},
      {"encoded/gzip,%20gzip/file", "the answer is encoded as \"gzip, gzip\", which the downloads do not undo"},
      {"encoded/gzip/file", "the answer's gzip encoding is broken"}};
  for (const auto& [path, error] : refused) {
    std::promise<Result<Downloaded>> outcome;
    ASSERT_TRUE(agent.start(into(web.url(path), std::make_shared<std::string>(), outcome)));
    const Result<Downloaded> ended = outcome.get_future().get();
    ASSERT_FALSE(ended) << path;
    EXPECT_EQ(ended.error(), error);
  }
  std::promise<Result<Downloaded>> outcome;
  const auto body = std::make_shared<std::string>();
  ASSERT_TRUE(agent.start(into(web.url("encoded/identity/file"), body, outcome)));
  EXPECT_TRUE(outcome.get_future().get());
  EXPECT_TRUE(*body == content);
}

/// This process's sockets that lead to the port, but for those that the kernel keeps alone after they were closed.
std::size_t sockets_to(int port) {
  std::size_t sockets = 0;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);  // The names of the columns.
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, user, timeouts, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> user >> timeouts >> inode;
      if (std::stoi(remote.substr(remote.rfind(':') + 1), nullptr, 16) == port && inode != "0") ++sockets;
    }
  }
  return sockets;
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST(Http, DownloadsReuseAConnectionAndCloseItOnceIdle) {
  const WebServer web;
  web.serve("file", "content");
  for (int again = 0; again < 5; ++again) EXPECT_EQ(download(web.url("kept/file")), "content");
  EXPECT_EQ(count(web.requests(), "CONNECTION"), 1);
  // The site closes it soon, and it is not left half open here.
  EXPECT_TRUE(eventually([&] { return sockets_to(web.port()) == 0; }));
}

TEST(Http, ASiteIsItsSchemeHostAndPort) {
  const std::pair<const char*, const char*> cases[] = {{"http://ann:secret@Host:8080/a.js?x=@#y", "http://host:8080"},
                                                       {"https://host/a.js", "https://host:443"},
                                                       {"HTTP://host?a", "http://host:80"},
                                                       {"http://[::1]/a.js", "http://[::1]:80"},
                                                       {"http://[::1]:81/a.js", "http://[::1]:81"}};
  for (const auto& [url, expected] : cases) EXPECT_EQ(site_of(url), expected) << url;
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
  EXPECT_EQ(download("http://" + to_string(mute.local_address()), {ProxyMode::direct}, 1s),
            "failed: Timeout was reached");
}

TEST(Http, ChecksCertificatesAndNeverLeavesHttps) {
  const WebServer plain;
  const WebServer secure(WebServer::Scheme::https);
  for (const auto fetch : {get, download}) {
    unsetenv("SSL_CERT_FILE");
    EXPECT_THAT(fetch(secure.serve("file", "content"), {ProxyMode::direct}, 60s), HasSubstr("certificate"));

    setenv("SSL_CERT_FILE", secure.certificate().c_str(), 1);
    EXPECT_EQ(fetch(plain.url("redirect/" + secure.url("file")), {ProxyMode::direct}, 60s), "content");
    const std::string back_to_http = secure.url("redirect/" + plain.serve("file", "forged"));
    EXPECT_EQ(fetch(plain.url("redirect/" + back_to_http), {ProxyMode::direct}, 60s),
              "failed: a redirect leads away from https");
  }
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
