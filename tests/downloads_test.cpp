// The library's downloads at their limits: what they hold at once, whose turn comes next, and where a redirect counts.
#include <future>

#include <fmt/ranges.h>

#include "core/files.h"
#include "core/text.h"
#include "support/eventually.h"
#include "support/failing_allocations.h"
#include "support/server_test.h"
#include "support/web_server.h"

namespace korvane {
namespace {

constexpr std::size_t SITES = 40;
/// The most downloads that the server runs at once to one site, and in all.
constexpr std::size_t SITE_DOWNLOADS = 16;
constexpr std::size_t ALL_DOWNLOADS = 256;
/// Of those, the slots kept for clients with nothing running.
constexpr std::size_t KEPT_SLOTS = 16;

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

TEST(BoundedDownloads, FourHundredDripsFromTwentySitesInstallUnder128DescriptorsWhileClientsAreGreeted) {
  constexpr std::size_t SCRIPTS = 400;
  constexpr std::size_t DRIPPING_SITES = 20;
  const WebServer web(more_loopback_addresses());
  std::vector<std::string> urls;
  for (std::size_t number = 0; number < SCRIPTS; ++number) {
    const std::string name = fmt::format("d{}.js", number);
    web.serve(name, script_of(name));
    urls.push_back(web.url_at(fmt::format("127.0.0.{}", 1 + number % DRIPPING_SITES), "spread/10/" + name));
  }
  TestServer server({}, [](TestServer& server) { limit_open_files(server, 128); });
  TestClient client(server.address());
  std::future<Json> done =
      std::async(std::launch::async, [&] { return client.request("install_scripts", install_fields(urls)); });

  double slowest_greeting = 0;
  while (done.wait_for(1s) != std::future_status::ready) {
    const auto start = Clock::now();
    EXPECT_TRUE(greets_a_new_client(server));
    slowest_greeting = std::max(slowest_greeting, std::chrono::duration<double>(Clock::now() - start).count());
  }
  const Json installed = done.get();
  EXPECT_EQ(installed["affected"].size(), SCRIPTS);
  EXPECT_EQ(installed["failed"], "[]"_json);
  EXPECT_LT(slowest_greeting, 1);
  EXPECT_FALSE(server.console().contains("Too many open files"));
}

/// The server's resident memory, in bytes.
double resident_memory(TestServer& server) {
  const std::string status = read_file(fmt::format("/proc/{}/status", server.process().id())).value_or("");
  const std::size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::stod(status.substr(at + 6)) * 1024;
}

TEST(BoundedQueues, AClientThatAsksForTooManyIsRefusedAtOnceAndItsQueueCostsLittleOnceItLeaves) {
  constexpr std::size_t ASKED = 300'000;
  constexpr std::size_t A_COMMAND = 10'000;
  const WebServer web;
  TestServer server;
  [[maybe_unused]] const double idle = resident_memory(server);
  {
    TestClient leaving(server.address());
    for (std::size_t first = 0; first < ASKED; first += A_COMMAND) {
      std::vector<std::string> urls;
      for (std::size_t number = first; number < first + A_COMMAND; ++number) {
        urls.push_back(web.url(fmt::format("held/h{}.js", number)));
      }
      if (first == 0) {
        leaving.send("install_scripts", R"("id":1,)" + install_fields(urls));
        continue;
      }
      // At once, where the queue it waits behind would never drain: its sites never answer. A command of 10,000
      // addresses takes a while to read under the sanitizers.
      const auto start = Clock::now();
      const Json refused = leaving.request("install_scripts", install_fields(urls));
      EXPECT_LT(Clock::now() - start, 5s);
      ASSERT_TRUE(refused["error"].is_string());
      EXPECT_EQ(refused["error"],
                "too many scripts asked for: a client's installations may wait for 10000 at most, "
                "and 10000 wait already");
    }
  }
  std::this_thread::sleep_for(10s);  // As long as a user would wait.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers' allocators hold on to freed memory.
  EXPECT_LT((resident_memory(server) - idle) / (1 << 20), 256);
#endif

  // From a site that answers: the one that never does keeps its 16 slots for the queue until their 30 s are up.
  const WebServer answering;
  TestClient other(server.address());
  const auto start = Clock::now();
  const Json imported =
      other.request("import_script_url", R"("url":)" + json_string(answering.serve("o.js", script_of("o"))));
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(imported["affected"], R"(["o.js"])"_json);
  web.serve("released", "");
}

TEST(FairDownloads, AClientWithNothingRunningGetsASlotWhileSitesThatNeverAnswerHoldTheOthers) {
  constexpr std::size_t HELD = 1000;
  constexpr std::size_t SILENT_SITES = 20;
  std::vector<std::string> addresses = more_loopback_addresses();
  addresses.emplace_back("::1");
  const WebServer web(addresses);
  std::vector<std::string> urls;
  for (std::size_t number = 0; number < HELD; ++number) {
    const std::string name = fmt::format("h{}.js", number);
    web.serve(name, script_of(name));
    urls.push_back(web.url_at(fmt::format("127.0.0.{}", 1 + number % SILENT_SITES), "held/" + name));
  }
  TestServer server;
  TestClient holding(server.address());
  TestClient second(server.address());
  holding.send("install_scripts", R"("id":1,)" + install_fields(urls));
  // All that the slots left to it run, each for its 30 s.
  ASSERT_TRUE(eventually([&] { return asked(web, "held/") >= ALL_DOWNLOADS - KEPT_SLOTS; }));

  web.serve("idle.js", script_of("idle.js"));
  const auto start = Clock::now();
  const Json imported = second.request("import_script_url", R"("url":)" + json_string(web.url_at("[::1]", "idle.js")));
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(imported["affected"], R"(["idle.js"])"_json);
  web.serve("released", "");
}

TEST(FairDownloads, AtTheLimitAClientsFirstDownloadStartsWithinOneTurnAtASiteWithNothingQueued) {
  std::vector<std::string> addresses = more_loopback_addresses();
  addresses.emplace_back("::1");
  const WebServer web(addresses);
  TestServer server;
  TestClient first(server.address());
  TestClient second(server.address());
  first.send("install_scripts", R"("id":1,)" + install_fields(spread(web, 2000, "late/5/")));
  ASSERT_TRUE(eventually([&] { return asked(web, "late/5/") == ALL_DOWNLOADS - KEPT_SLOTS; }));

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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
/// The sanitizers' allocators hold on to freed memory, which the server's peak then counts.
constexpr bool MEMORY_IS_MEASURED = false;
#else
constexpr bool MEMORY_IS_MEASURED = true;
#endif

/// The most that the server has held in memory since it started, in MiB.
double peak_memory(TestServer& server) {
  const std::string status = read_file(fmt::format("/proc/{}/status", server.process().id())).value();
  const std::size_t at = status.find("VmHWM:");
  return std::stod(status.substr(at + std::string_view("VmHWM:").size())) / 1024;
}

/// A script of that many bytes, which is spaces but for its first line.
std::string big_script(std::size_t size) {
  const std::string head = "/* <VERSION>1</VERSION> */\n";
  return head + std::string(size - head.size(), ' ');
}

/// Installs, from each of `sites` in turn, the scripts that the web server publishes as links to `served`, behind
/// `way`: their addresses.
std::vector<std::string> linked(const WebServer& web, const std::string& served, std::string_view way,
                                std::string_view prefix, std::size_t count, std::size_t sites, std::size_t first = 1) {
  std::vector<std::string> urls;
  for (std::size_t number = 0; number < count; ++number) {
    const std::string name = fmt::format("{}{}.js", prefix, number);
    web.serve_as(name, served);
    urls.push_back(web.url_at(fmt::format("127.0.0.{}", first + number % sites), fmt::format("{}{}", way, name)));
  }
  return urls;
}

/// The client's message of this type, however long it comes after: meanwhile the client asks for the workspaces every
/// second, so that the server is never silent for longer than a client's patience. The test's bound limits the wait.
Json await_beyond_patience(TestClient& client, std::string_view type) {
  while (true) {
    client.send("workspace_list", R"("id":900)");
    for (Json& message : client.read_through("workspaces")) {
      if (message["type"] == type) return message;
    }
    std::this_thread::sleep_for(1s);
  }
}

/// Two clients install 60 scripts each from 10 sites that send 1 MB/s at most: the room holds 256 MiB of their 1.8 GB,
/// and most wait for it longer than their time. The oldest come whole first, some 16 at a time.
TEST(HeldDownloads, WaitingForRoomNeverRunsOutTheirTime) {
  constexpr std::size_t EACH = 60;
  const WebServer web(more_loopback_addresses());
  web.serve("big", big_script(15'000'000));
  TestServer server;
  std::vector<std::unique_ptr<TestClient>> clients;
  for (std::size_t number = 0; number < 2; ++number) {
    clients.push_back(std::make_unique<TestClient>(server.address()));
    const std::vector<std::string> urls = linked(web, "big", "paced/1000000/", fmt::format("c{}-", number), EACH, 10);
    clients.back()->send("install_scripts", R"("id":1,)" + install_fields(urls));
  }
  const auto start = Clock::now();
  for (const auto& client : clients) {
    const Json done = await_beyond_patience(*client, "script_op_result");
    EXPECT_EQ(done["affected"].size(), EACH);
    EXPECT_EQ(done["failed"], "[]"_json) << done["failed"].size() << " failed";
  }
  fmt::print("{} scripts of 15,000,000 bytes at 1 MB/s installed in {:.1f} s\n", 2 * EACH,
             std::chrono::duration<double>(Clock::now() - start).count());
}

TEST(HeldDownloads, WhatWaitsForRoomHoldsLittleMemoryWhateverItsEncoding) {
  constexpr std::size_t STALLED = 20;
  constexpr std::size_t ENCODED = 48;
  const WebServer web(more_loopback_addresses());
  web.serve("big", big_script(std::size_t{15} << 20));
  TestServer server;
  TestClient filling(server.address());
  TestClient encoded(server.address());
  const double idle = peak_memory(server);

  // Each sends all but its last byte, which fills the room until they are released.
  filling.send("install_scripts", R"("id":1,)" + install_fields(linked(web, "big", "stalled/", "s", STALLED, SITES)));
  ASSERT_TRUE(eventually([&] { return asked(web, "stalled/") == STALLED; }));
  std::this_thread::sleep_for(2s);
  // Each gets its first bytes, and then waits for room with what libcurl read of its answer at once: all of it.
  encoded.send("install_scripts", R"("id":2,)" + install_fields(linked(web, "big", "gzip/", "g", ENCODED, SITES)));
  ASSERT_TRUE(eventually([&] { return asked(web, "gzip/") == ENCODED; }));
  std::this_thread::sleep_for(2s);
  const double held = peak_memory(server) - idle;
  fmt::print("{} encoded answers behind a full room: {:.1f} MiB beyond the idle peak of {:.1f} MiB\n", ENCODED, held,
             idle);
  if (MEMORY_IS_MEASURED) {
    EXPECT_LE(held, 160) << "MiB beyond the idle peak of " << idle << " MiB";
  }

  web.serve("released", "");
  const Json done = encoded.await("script_op_result");
  EXPECT_EQ(done["affected"].size(), ENCODED);
  EXPECT_EQ(done["failed"], "[]"_json);
  EXPECT_EQ(filling.await("script_op_result")["affected"].size(), STALLED);
  EXPECT_EQ(read_file(server.scripts_dir() / "g0.js").value(), big_script(std::size_t{15} << 20));
  const double all = peak_memory(server) - idle;
  fmt::print("and once all had installed: {:.1f} MiB\n", all);
  if (MEMORY_IS_MEASURED) {
    EXPECT_LE(all, 160) << "MiB beyond the idle peak of " << idle << " MiB";
  }
}

/// A server whose allocations on the `downloads` thread fail when the test says.
struct FailingDownloads {
  FailingDownloads() { server.fails_on_panics() = false; }

  TempDir folder;
  FailingAllocations failing{folder.path() / "fail"};
  WebServer web;
  TestServer server{failing.environment("downloads")};
  TestClient client{server.address()};
};

TEST(FailingDownloads, AnAllocationThatFailsInABodyFailsThatDownloadAloneAndTheNextInstallSucceeds) {
  FailingDownloads test;
  WebServer& web = test.web;
  // At 10 bytes a second, its body first takes memory at its 16th byte, beyond the room of an empty string.
  web.serve("a.js", big_script(100));
  web.serve("b.js", script_of("b"));
  web.serve("c.js", script_of("c"));
  test.client.send("install_scripts", R"("id":1,)" + install_fields({web.url("paced/10/a.js"), web.url("held/b.js"),
                                                                     web.url("held/c.js")}));
  ASSERT_TRUE(eventually([&] { return asked(web, "paced/") == 1 && asked(web, "held/") == 2; }));
  std::this_thread::sleep_for(300ms);
  test.failing.arm();
  ASSERT_TRUE(eventually([&] { return test.failing.have_failed(); }));
  web.serve("released", "");

  const auto start = Clock::now();
  const Json done = test.client.await("script_op_result");
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(done["affected"], R"(["b.js","c.js"])"_json);
  EXPECT_EQ(done["failed"], R"(["a.js: the download panicked; see the server output"])"_json);
  EXPECT_TRUE(test.server.logs("thread 'downloads' panicked at "));
  const Json next =
      test.client.request("import_script_url", R"("url":)" + json_string(web.serve("d.js", script_of("d"))));
  EXPECT_EQ(next["affected"], R"(["d.js"])"_json);
  EXPECT_EQ(next["error"], nullptr);
}

TEST(FailingDownloads, AnAllocationThatFailsBeforeTheAnswerSaysThatMemoryRanOut) {
  FailingDownloads test;
  const auto import = [&](const std::string& name) {
    return test.client.request("import_script_url", R"("url":)" + json_string(test.web.serve(name, script_of(name))));
  };
  // The thread has made what it keeps for later downloads.
  EXPECT_EQ(import("w.js")["error"], nullptr);
  test.failing.arm();
  EXPECT_EQ(import("x.js")["error"], "x.js: out of memory") << test.server.console();
  EXPECT_EQ(import("y.js")["error"], nullptr);
}

TEST(SystemTemporaryFolder, AMissingOneIsSaidToBeMissingByADownloadThatNeedsIt) {
  const WebServer web;
  TestServer server(Environment{{"TMPDIR", "/no/such/folder"}});
  TestClient client(server.address());
  // Its first 64 KiB stay in memory: only a larger script needs the folder.
  const Json large = client.request(
      "import_script_url", R"("url":)" + json_string(web.serve("t.js", script_of("t") + std::string(100'000, ' '))));
  EXPECT_EQ(large["error"], "t.js: the temporary folder /no/such/folder is missing");
  const Json small = client.request("import_script_url", R"("url":)" + json_string(web.serve("s.js", script_of("s"))));
  EXPECT_EQ(small["affected"], R"(["s.js"])"_json);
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
