// The library's downloads at their limits: what they hold at once, whose turn comes next, and where a redirect counts.
#include <fmt/ranges.h>

#include "core/text.h"
#include "support/eventually.h"
#include "support/server_test.h"
#include "support/web_server.h"

namespace korvane {
namespace {

constexpr std::size_t SITES = 40;
/// The most downloads that the server runs at once to one site, and in all.
constexpr std::size_t SITE_DOWNLOADS = 16;
constexpr std::size_t ALL_DOWNLOADS = 256;

std::string script_of(std::string_view name) {
  return fmt::format("/* <NAME>{}</NAME> <VERSION>1</VERSION> */ function on_decode_signals() {{}}", name);
}

/// 127.0.0.2 to 127.0.0.40, which with 127.0.0.1 make 40 sites of one web server.
std::vector<std::string> more_loopback_addresses() {
  std::vector<std::string> addresses;
  for (std::size_t host = 2; host <= SITES; ++host) addresses.push_back(fmt::format("127.0.0.{}", host));
  return addresses;
}

/// Addresses of `count` scripts that the web server publishes, spread over its 40 sites, each behind `way`.
std::vector<std::string> spread(const WebServer& web, std::size_t count, std::string_view way,
                                std::string_view prefix = "s") {
  std::vector<std::string> urls;
  for (std::size_t number = 0; number < count; ++number) {
    const std::string name = fmt::format("{}{}.js", prefix, number);
    web.serve(name, script_of(name));
    urls.push_back(web.url_at(fmt::format("127.0.0.{}", 1 + number % SITES), fmt::format("{}{}", way, name)));
  }
  return urls;
}

/// How many requests the web server has had whose path begins so. Its threads may write their lines into one another,
/// so a request is counted by its path alone.
std::size_t asked(const WebServer& web, std::string_view path) {
  const std::string all = web.requests();
  const std::string line = fmt::format("GET /{}", path);
  std::size_t count = 0;
  for (std::size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++count;
  return count;
}

std::string install_fields(const std::vector<std::string>& urls) {
  return fmt::format(R"("urls":["{}"],"overwrite_modified":true)", fmt::join(urls, R"(",")"));
}

/// Makes the server start with `count` as its limit on open files.
void limit_open_files(TestServer& server, int count) {
  const Path shell = server.data().write(
      "limited.sh", fmt::format("#!/bin/sh\nulimit -n {}\nexec '{}'\n", count, server.executable().string()));
  fs::permissions(shell, fs::perms::owner_exec, fs::perm_options::add);
  server.executable() = shell;
}

/// Whether `condition()` comes to hold within so long.
bool holds_within(Clock::duration patience, const auto& condition) {
  for (const auto deadline = Clock::now() + patience; Clock::now() < deadline;) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

/// A client of its own is greeted by the server, with the library's scripts among the rest.
bool greets_a_new_client(const TestServer& server) {
  try {
    return !TestClient(server.address()).greeting("server_info").is_null();
  } catch (const std::exception&) {
    return false;
  }
}

TEST(BoundedDownloads, ThreeThousandScriptsFromFortySitesInstallUnderAThousandDescriptorsWhileClientsAreGreeted) {
  constexpr std::size_t SCRIPTS = 3000;
  const WebServer web(more_loopback_addresses());
  std::vector<std::string> urls = spread(web, SCRIPTS - 1, "");
  // The install cannot end before this one is let go.
  web.serve("last.js", script_of("last"));
  urls.push_back(web.url("held/last.js"));
  TestServer server({}, [](TestServer& server) { limit_open_files(server, 1024); });
  TestClient client(server.address());

  client.send("install_scripts", R"("id":1,)" + install_fields(urls));
  ASSERT_TRUE(eventually([&] { return asked(web, "s") >= SCRIPTS / 2; }));
  EXPECT_TRUE(greets_a_new_client(server));
  ASSERT_TRUE(eventually([&] { return asked(web, "s") == SCRIPTS - 1; })) << asked(web, "s") << " were asked for";
  EXPECT_TRUE(greets_a_new_client(server));
  web.serve("released", "");

  const Json done = client.await("script_op_result");
  EXPECT_EQ(done["affected"].size(), SCRIPTS);
  EXPECT_EQ(done["failed"], "[]"_json);
  EXPECT_FALSE(server.console().contains("Too many open files"));
}

TEST(FairDownloads, AtTheLimitAClientsFirstDownloadStartsWithinOneTurnAtASiteWithNothingQueued) {
  std::vector<std::string> addresses = more_loopback_addresses();
  addresses.emplace_back("::1");
  const WebServer web(addresses);
  TestServer server;
  TestClient first(server.address());
  TestClient second(server.address());
  first.send("install_scripts", R"("id":1,)" + install_fields(spread(web, 2000, "late/5/")));
  ASSERT_TRUE(eventually([&] { return asked(web, "late/5/") == ALL_DOWNLOADS; }));

  for (const std::string_view host : {"[::1]", "localhost"}) {
    SCOPED_TRACE(host);
    const std::string name = fmt::format("{}.js", host == "localhost" ? "name" : "six");
    web.serve(name, script_of(name));
    const auto start = Clock::now();
    const Json imported = second.request("import_script_url", R"("url":)" + json_string(web.url_at(host, name)));
    EXPECT_EQ(imported["affected"], json::parse(fmt::format(R"(["{}"])", name)).value());
    EXPECT_LT(Clock::now() - start, 7s);
  }
}

TEST(FairDownloads, ANewClientNeverTakesTheTurnsOfOneThatLeft) {
  constexpr int NEW_CLIENTS = 5;
  const WebServer web;
  TestServer server;
  {
    TestClient leaving(server.address());
    std::vector<std::string> urls;
    for (int number = 0; number < 400; ++number) {
      const std::string name = fmt::format("q{}.js", number);
      web.serve(name, script_of(name));
      urls.push_back(web.url("late/3/" + name));
    }
    leaving.send("install_scripts", R"("id":1,)" + install_fields(urls));
    leaving.request("script_usage");  // The install is queued.
    ASSERT_TRUE(eventually([&] { return asked(web, "late/3/") == SITE_DOWNLOADS; }));
  }

  std::vector<std::unique_ptr<TestClient>> clients;
  const auto start = Clock::now();
  for (int number = 0; number < NEW_CLIENTS; ++number) {
    clients.push_back(std::make_unique<TestClient>(server.address()));
    const std::string name = fmt::format("new{}.js", number);
    clients.back()->send("import_script_url", R"("id":2,"url":)" + json_string(web.serve(name, script_of(name))));
  }
  for (int number = 0; number < NEW_CLIENTS; ++number) {
    SCOPED_TRACE(number);
    EXPECT_EQ(clients[number]->await("script_op_result")["affected"],
              json::parse(fmt::format(R"(["new{}.js"])", number)).value());
    EXPECT_LT(Clock::now() - start, 8s);
  }
}

TEST(FairDownloads, ARedirectTakesATurnAtTheSiteThatItLeadsTo) {
  constexpr std::size_t ADDRESSES = 200;
  const WebServer web(more_loopback_addresses());
  const WebServer target;
  std::vector<std::string> urls;
  for (std::size_t number = 0; number < ADDRESSES; ++number) {
    const std::string name = fmt::format("r{}.js", number);
    target.serve(name, script_of(name));
    urls.push_back(web.url_at(fmt::format("127.0.0.{}", 1 + number % SITES), "redirect/" + target.url("held/" + name)));
  }
  TestServer server;
  TestClient client(server.address());
  client.send("install_scripts", R"("id":1,)" + install_fields(urls));
  ASSERT_TRUE(eventually([&] { return asked(web, "redirect/") == ADDRESSES; }));
  ASSERT_TRUE(eventually([&] { return asked(target, "held/") >= SITE_DOWNLOADS; }));
  // Each of the others has had its redirect, and waits for its turn there, where none comes while they are held.
  EXPECT_FALSE(holds_within(1s, [&] { return asked(target, "held/") > SITE_DOWNLOADS; }));

  target.serve("released", "");
  EXPECT_EQ(client.await("script_op_result")["affected"].size(), ADDRESSES);
  EXPECT_EQ(asked(target, "held/"), ADDRESSES);
}

TEST(SystemTemporaryFolder, AnEmptyTmpdirDownloadsIntoTheSystemsDefault) {
  const WebServer web;
  TestServer server(Environment{{"TMPDIR", ""}});
  TestClient client(server.address());
  const Json imported = client.request(
      "import_script_url", R"("url":)" + json_string(web.serve("t.js", script_of("t") + std::string(100'000, ' '))));
  EXPECT_EQ(imported["affected"], R"(["t.js"])"_json);
  EXPECT_EQ(imported["error"], nullptr);
}

}  // namespace
}  // namespace korvane
