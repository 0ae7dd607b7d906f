#include <fstream>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <fmt/ranges.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/files.h"
#include "core/list_folder.h"
#include "core/scope_exit.h"
#include "core/text.h"
#include "support/eventually.h"
#include "support/exchange_gate.h"
#include "support/open_gate.h"
#include "support/pids_cgroup.h"
#include "support/server_test.h"
#include "support/web_server.h"

namespace korvane {
namespace {

using testing::HasSubstr;

#if defined(__SANITIZE_THREAD__)
/// ThreadSanitizer holds the signal that breaks a lease until the thread that the gate holds goes on, which the opener
/// it should release waits for: only the kernel's limit of 45 s ends the wait.
constexpr bool HOLDS_BREAKS_IN_THE_GATE = true;
#else
constexpr bool HOLDS_BREAKS_IN_THE_GATE = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
/// The sanitizers make the server several times slower, and more so on a busy machine: a bound that tells a download
/// that went on from one held up by others gives it this many times its time.
constexpr int SLOWER = 4;
#else
constexpr int SLOWER = 1;
#endif

std::string script_of(std::string_view version) {
  return fmt::format("/* <NAME>Test</NAME> <VERSION>{}</VERSION> */ function on_decode_signals() {{}}", version);
}

/// Waits until a new client is told of this script so.
[[nodiscard]] bool lists(const TestServer& server, const std::string& file_name, std::string_view key,
                         const Json& value) {
  return eventually([&] {
    const Json scripts = TestClient(server.address()).greeting("scripts")["scripts"];
    return std::ranges::any_of(scripts.as_array(),
                               [&](auto& row) { return row["file_name"] == file_name && row[key] == value; });
  });
}

/// A program's descriptor of a file, open to write it as an editor that saves in place holds it.
class HeldOpen {
 public:
  explicit HeldOpen(const Path& path) : descriptor_(open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
    EXPECT_GE(descriptor_, 0) << path;
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  ~HeldOpen() { close(); }

  /// Saves as such an editor does: cuts the file and writes it whole.
  void save(std::string_view text) {
    EXPECT_EQ(ftruncate(descriptor_, 0), 0);
    EXPECT_EQ(pwrite(descriptor_, text.data(), text.size(), 0), std::ssize(text));
  }
  void close() {
    if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
  }

 private:
  int descriptor_;
};

/// What a synchronisation reports that found both scripts held open to write, and neither changed.
Json held_open_twice() {
  return json::parse(fmt::format(R"({{"type":"script_sync","status":"done","downloaded":0,"updated":0,"skipped":0,)"
                                 R"("failed":2,"error":{}}})",
                                 json_string(std::string(DraftFile::HELD_OPEN))))
      .value();
}

/// The value of an extended attribute of a file, or the error that reading it met.
std::string attribute_of(const Path& path, const char* name) {
  std::array<char, 256> value;
  const ssize_t length = lgetxattr(path.c_str(), name, value.data(), value.size());
  return length < 0 ? std::generic_category().message(errno) : std::string(value.data(), length);
}

/// A server whose library has filled itself from a catalogue of "a.js" and "b.js".
class Library : public testing::Test {
 protected:
  std::string publish(std::string_view version) {
    std::string entries;
    for (const char* name : {"a.js", "b.js"}) {
      entries += fmt::format("<script><version>{}</version><url>{}</url></script>", version,
                             web.serve(name, script_of(version)));
    }
    return web.serve("script_list.xml", fmt::format("<scripts>{}</scripts>", entries));
  }

  void SetUp() override { ASSERT_TRUE(server.logs("scripts: sync done (2 new, 0 updated, 0 kept, 0 failed)")); }

  [[nodiscard]] bool lists(const std::string& file_name, std::string_view key, const Json& value) {
    return korvane::lists(server, file_name, key, value);
  }

  /// Has the folder looked at now, as every command that changes it does.
  void rescan() { client.request("delete_scripts", R"("file_names":[])"); }

  std::string text_of(const Path& name) { return read_file(server.scripts_dir() / name).value_or("missing"); }
  void write(const Path& name, std::string_view text) { server.data().write(server.scripts_dir() / name, text); }
  Json import_url(const std::string& url) {
    return client.request("import_script_url", R"("url":)" + json_string(url));
  }
  void grant(std::string_view name) {
    const Json reply =
        client.request("set_script_file_access", fmt::format(R"("file_name":"{}","enabled":true)", name));
    ASSERT_EQ(reply["error"], nullptr);
  }

  WebServer web;
  TestServer server{{{"KORVANE_SCRIPTS_URL", publish("1.9")}, {"KORVANE_CRASH_WEBHOOK", web.url("secret-hook")}}};
  TestClient client{server.address()};
};

using Offline = ServerTest;

TEST_F(Offline, TheClientsHearWhyThereIsNoCatalogue) {
  ASSERT_TRUE(server.logs("scripts: sync offline: network: "));  // An empty library tries to fill itself.
  client.send("sync_scripts");
  EXPECT_EQ(client.await("script_sync")["status"], "started");
  const Json online = client.await("online_scripts");
  EXPECT_EQ(online["scripts"], "[]"_json);
  EXPECT_THAT(online["error"].as_string(), testing::StartsWith("network: "));
  const std::string offline = fmt::format(R"({{"type":"script_sync","status":"offline","downloaded":0,"updated":0,)"
                                          R"("skipped":0,"failed":0,"error":{}}})",
                                          json_string(online["error"].as_string()));
  EXPECT_EQ(client.await("script_sync"), json::parse(offline).value());

  // Nothing kept, so the catalogue is fetched again, and every client hears of it.
  TestClient other(server.address());
  const Json asked = client.request("online_scripts", R"("refresh":false)");
  EXPECT_EQ(asked["error"], online["error"]);
  EXPECT_EQ(other.await("online_scripts")["id"], asked["id"]);

  server.data().write(server.scripts_dir() / "a.js", "");
  server.start();
  EXPECT_TRUE(server.logs("scripts: catalogue unavailable: network: "));
  EXPECT_FALSE(server.console().contains("sync"));
}

class BlankWebhook : public ServerTest {
 protected:
  BlankWebhook() : ServerTest({{"KORVANE_CRASH_WEBHOOK", " \t"}}) {}
};

TEST_F(BlankWebhook, AReportHasNowhereToGo) {
  const std::string report = client.request("fetch_report")["text"].as_string();
  EXPECT_THAT(report, HasSubstr("\n  (report requested without an interface)\n"));
  EXPECT_EQ(report.find("[interface]"), report.rfind("[interface]"));

  const char* error = "this build has no address to send a report to";
  EXPECT_EQ(client.request("send_report", R"("text":"x")")["error"], error);
  EXPECT_TRUE(server.logs(fmt::format("report: not sent ({})", error)));
}

/// A library that holds a script of its own, and a catalogue that answers only once it is released.
class HeldCatalogue : public testing::Test {
 protected:
  WebServer web;
  TestServer server{{{"KORVANE_SCRIPTS_URL", web.url("held/script_list.xml")}}, [&](TestServer& server) {
                      server.data().write(server.scripts_dir() / "mine.js", "");
                      web.serve("script_list.xml", fmt::format("<scripts><script><url>{}</url></script></scripts>",
                                                               web.serve("a.js", script_of("1"))));
                    }};
  TestClient client{server.address()};
};

TEST_F(HeldCatalogue, OneSynchronisationRunsAtATime) {
  client.send("sync_scripts");
  client.send("sync_scripts");
  client.request("script_usage");  // Both have been handled.
  web.serve("released", "");
  const auto ended = [](const Json& event) { return event["status"] != "started"; };
  const std::vector<Json> messages = client.read_through("script_sync", ended);
  EXPECT_EQ(std::ranges::count(messages, Json("script_sync"), [](const Json& message) { return message["type"]; }), 2);
  EXPECT_EQ(messages.back()["downloaded"], 1);

  client.send("sync_scripts");
  EXPECT_EQ(client.await("script_sync")["status"], "started");
  EXPECT_EQ(client.await("script_sync", ended)["status"], "done");
}

TEST_F(HeldCatalogue, RefreshesWhileAFetchRunsShareItAndHoldUpNoCapture) {
  for (int id = 1; id <= 600; ++id) client.send("online_scripts", fmt::format(R"("id":{},"refresh":true)", id));
  client.request("script_usage");  // They have been handled.

  TestClient other(server.address());
  other.open("rv60");
  other.send("start_capture", R"("samples":1000)");
  const std::vector<Json> capture =
      other.read_through("state", [](auto& event) { return event["state"] == "done" || event["state"] == "error"; });
  EXPECT_EQ(capture.back()["state"], "done");
  EXPECT_EQ(std::ranges::count(types_of(capture), "online_scripts"), 0);  // The catalogue has not answered yet.

  web.serve("released", "");
  EXPECT_EQ(client.await("online_scripts", [](auto& event) { return event["id"] == 600; })["scripts"].size(), 1);
  EXPECT_EQ(
      std::ranges::count(split(web.requests(), '\n'), true, [](auto line) { return line.contains("script_list.xml"); }),
      1);
}

/// A catalogue of many small scripts, and a library of one script whose folder is watched for files written.
class BigCatalogue : public testing::Test {
 protected:
  static constexpr int SCRIPTS = 400;

  ~BigCatalogue() override { close(watch_); }

  std::string publish() {
    std::string entries;
    for (int number = 0; number < SCRIPTS; ++number) {
      const std::string url = web.serve(fmt::format("s{}.js", number), script_of("1"));
      entries += fmt::format("<script><version>1</version><url>{}</url></script>", url);
    }
    return web.serve("script_list.xml", fmt::format("<scripts>{}</scripts>", entries));
  }

  /// How often each file of the folder was put in place since the server started.
  std::map<std::string, int> files_written() {
    std::array<char, 1 << 16> buffer;
    ssize_t size = 0;
    while ((size = read(watch_, buffer.data(), buffer.size())) > 0) {
      for (const char* event = buffer.data(); event < buffer.data() + size;) {
        const auto* header = reinterpret_cast<const inotify_event*>(event);
        ++written_[header->name];
        event += sizeof(inotify_event) + header->len;
      }
    }
    return written_;
  }

  WebServer web;
  int watch_ = -1;
  std::map<std::string, int> written_;
  TestServer server{{{"KORVANE_SCRIPTS_URL", publish()}}, [&](TestServer& server) {
                      server.data().write(server.scripts_dir() / "mine.js", "");
                      watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
                      inotify_add_watch(watch_, server.scripts_dir().c_str(), IN_MOVED_TO | IN_CREATE);
                    }};
  TestClient client{server.address()};
};

TEST_F(BigCatalogue, ASynchronisationWritesTheLedgerAndListsTheLibraryAtMostOnceASecond) {
  ASSERT_TRUE(server.logs("scripts: 1 installed"));
  client.send("sync_scripts");
  const auto started = Clock::now();
  // Each has the folder listed again at once.
  while (!server.console().contains("scripts: sync done")) client.request("delete_scripts", R"("file_names":[])");
  EXPECT_EQ(client.await("script_sync", [](auto& event) { return event["status"] == "done"; })["downloaded"], SCRIPTS);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
  ASSERT_TRUE(server.logs(fmt::format("scripts: {} installed", SCRIPTS + 1)));  // Once more at the end.
  EXPECT_TRUE(lists(server, "s99.js", "origin_url", web.url("s99.js")));        // The ledger holds them all.

  const std::map<std::string, int> written = files_written();
  EXPECT_LE(written.at(".installed.json"), seconds + 2);  // With the one that settles what the last put in place.
  for (int number = 0; number < SCRIPTS; ++number) EXPECT_EQ(written.at(fmt::format("s{}.js", number)), 1);
  const std::string console = server.console();
  const std::string during = console.substr(0, console.find("scripts: sync done"));
  EXPECT_LE(std::ranges::count(split(during, '\n'), true, [](auto line) { return line.ends_with(" installed"); }),
            seconds + 2);  // With the listing before the sync.
}

TEST_F(Library, ASynchronisationUpdatesAllButWhatTheUserChanged) {
  write("b.js", "mine");
  constexpr auto SHARED = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::group_write | fs::perms::others_read;
  fs::permissions(server.scripts_dir() / "a.js", SHARED);
  client.await("scripts", [](auto& event) { return event["scripts"][1]["modified"] == true; });
  publish("1.10");
  client.drain();
  client.send("sync_scripts");
  EXPECT_EQ(client.await("script_sync")["status"], "started");
  EXPECT_EQ(client.await("online_scripts")["id"], 0);
  EXPECT_EQ(
      client.await("script_sync"),
      R"({"type":"script_sync","status":"done","downloaded":0,"updated":1,"skipped":1,"failed":0,"error":null})"_json);
  EXPECT_TRUE(lists("a.js", "version", "1.10"));
  EXPECT_EQ(fs::status(server.scripts_dir() / "a.js").permissions(), SHARED);  // An update keeps the file's mode.
  EXPECT_EQ(text_of("b.js"), "mine");

  const std::string urls = fmt::format(R"("urls":["{}"])", web.url("b.js"));
  EXPECT_EQ(client.request("install_scripts", urls + R"(,"overwrite_modified":false)")["skipped_modified"],
            R"(["b.js"])"_json);
  EXPECT_EQ(client.request("install_scripts", urls + R"(,"overwrite_modified":true)")["affected"], R"(["b.js"])"_json);
  EXPECT_EQ(text_of("b.js"), script_of("1.10"));
}

TEST_F(Library, AFailedDownloadChangesNothingAndSaysWhy) {
  const std::string ledger = text_of(".installed.json");
  const std::vector<Path> files = list_folder(server.scripts_dir());
  publish("2");
  EXPECT_EQ(import_url(web.url("cut/a.js"))["error"], "a.js: Transferred a partial file");
  EXPECT_EQ(import_url(web.url("c.js"))["error"], "c.js: HTTP status 404");
  EXPECT_EQ(import_url(web.serve(".file-access.json", R"(["a.js"])"))["error"],
            ".file-access.json: invalid script file name: .file-access.json");
  EXPECT_EQ(text_of("a.js"), script_of("1.9"));
  EXPECT_EQ(text_of(".installed.json"), ledger);
  EXPECT_EQ(list_folder(server.scripts_dir()), files);

  web.serve("script_list.xml", "<html/>");
  EXPECT_THAT(client.request("online_scripts", R"("refresh":true)")["error"].as_string(),
              testing::StartsWith("parse: "));
  EXPECT_EQ(client.request("online_scripts", R"("refresh":false)")["scripts"].size(), 2);
}

/// A library whose server is held at the first exchange of names that a synchronisation makes to compare what it
/// replaces with what the ledger recorded, once the user has edited both scripts just before it.
class ExchangingLibrary : public Library {
 protected:
  /// Restarts the server behind the gate, and has it synchronise up to the gate.
  void sync_held(std::optional<int> back_fails = std::nullopt) {
    for (const auto& [name, value] : gate.environment(back_fails)) server.environment()[name] = value;
    // Before the start, whose fetch of the catalogue the synchronisation may share.
    publish("2");
    server.start();
    syncing.emplace(server.address());
    syncing->send("sync_scripts");
    ASSERT_TRUE(gate.wait_for_held()) << server.console();
  }

  void sync_with_edits(std::optional<int> back_fails = std::nullopt) {
    ASSERT_NO_FATAL_FAILURE(sync_held(back_fails));
    for (const char* name : {"a.js", "b.js"}) std::ofstream(server.scripts_dir() / name, std::ios::app) << EDIT;
  }

  /// The names in the library but its ledger's and grants'.
  std::vector<Path> scripts_left() {
    std::vector<Path> left;
    for (const Path& file : list_folder(server.scripts_dir())) {
      if (file.extension() != ".json") left.push_back(file.filename());
    }
    return left;
  }

  Json sync_done() {
    return syncing->await("script_sync", [](auto& event) { return event["status"] != "started"; });
  }

  /// Kills the server just after the first exchange of a synchronisation with edits, and returns the script whose edit
  /// its draft then holds; the next start is the server's own.
  std::string killed_after_the_exchange() {
    sync_with_edits();
    gate.pass();
    std::string exchanged;
    EXPECT_TRUE(eventually([&] {
      for (const char* name : {"a.js", "b.js"}) {
        if (text_of(std::string(name) + ".part") == edited) exchanged = name;
      }
      return !exchanged.empty();
    }));
    server.stop();
    gate.release();
    server.environment().erase("LD_PRELOAD");
    return exchanged;
  }

  static constexpr std::string_view EDIT = "// mine\n";
  const std::string edited = script_of("1.9") + std::string(EDIT);
  ExchangeGate gate{server.data() / "exchange-gate"};
  std::optional<TestClient> syncing;
};

TEST_F(ExchangingLibrary, AnEditThatAKilledSynchronisationHadExchangedIsPutBackAtTheNextStartAndListedAsModified) {
  ASSERT_NO_FATAL_FAILURE(sync_with_edits());
  gate.pass();
  // Ours has the script's name, and the edit the draft's.
  ASSERT_TRUE(eventually([&] { return text_of("a.js.part") == edited || text_of("b.js.part") == edited; }));
  server.stop();
  gate.release();
  server.environment().erase("LD_PRELOAD");

  server.start();
  EXPECT_TRUE(server.logs("library: put back 1 file(s) that a killed writer had taken from their place: "));
  for (const char* name : {"a.js", "b.js"}) {
    EXPECT_EQ(text_of(name), edited) << name;
    EXPECT_TRUE(lists(name, "modified", true)) << name;
  }
  const std::vector<Path> left = list_folder(server.scripts_dir());
  EXPECT_EQ(std::ranges::count_if(left, [](const Path& file) { return file.extension() != ".json"; }), 2);

  // The next synchronisation keeps them.
  TestClient client(server.address());
  client.send("sync_scripts");
  EXPECT_EQ(client.await("script_sync", [](auto& event) { return event["status"] != "started"; })["skipped"], 2);
  EXPECT_EQ(text_of("a.js"), edited);
}

TEST_F(ExchangingLibrary, AnEditThatAKilledSynchronisationHadExchangedComesBackToAScriptThatTheUserRemoved) {
  const std::string name = killed_after_the_exchange();
  ASSERT_FALSE(name.empty());
  fs::remove(server.scripts_dir() / name);

  server.start();
  EXPECT_TRUE(server.logs(
      fmt::format("library: put back 1 file(s) that a killed writer had taken from their place: {}", name)));
  EXPECT_EQ(text_of(name), edited);
  EXPECT_TRUE(lists(name, "modified", true));
}

TEST_F(ExchangingLibrary, AnEditThatAKilledSynchronisationHadExchangedComesBackBesideTheNameThatTheUserGaveTheScript) {
  const std::string name = killed_after_the_exchange();
  ASSERT_FALSE(name.empty());
  fs::rename(server.scripts_dir() / name, server.scripts_dir() / "mine.js");

  server.start();
  EXPECT_EQ(text_of(name), edited);
  EXPECT_EQ(text_of("mine.js"), script_of("2"));
  EXPECT_TRUE(lists(name, "modified", true));
  EXPECT_TRUE(lists("mine.js", "file_name", "mine.js"));
}

TEST_F(ExchangingLibrary, TheNewVersionTakesTheModeGivenToTheScriptUpToTheExchange) {
  ASSERT_NO_FATAL_FAILURE(sync_held());
  for (const char* name : {"a.js", "b.js"})
    fs::permissions(server.scripts_dir() / name, fs::perms::owner_read | fs::perms::owner_write);
  gate.release();
  EXPECT_EQ(syncing->await("script_sync", [](auto& event) { return event["status"] != "started"; })["updated"], 2);
  for (const char* name : {"a.js", "b.js"}) {
    EXPECT_EQ(text_of(name), script_of("2")) << name;
    EXPECT_EQ(fs::status(server.scripts_dir() / name).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
}

TEST_F(ExchangingLibrary, AnEditWhoseExchangeBackFailsStaysAtItsNameAndTheScriptFailsWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(sync_with_edits(EIO));
  gate.release();
  const Json done = syncing->await("script_sync", [](auto& event) { return event["status"] != "started"; });
  const std::string reason =
      "it changed while it was replaced, and could not be exchanged back: Input/output error; the changed file is back "
      "in its place";
  EXPECT_EQ(done, json::parse(fmt::format(R"({{"type":"script_sync","status":"done","downloaded":0,"updated":0,)"
                                          R"("skipped":0,"failed":2,"error":{}}})",
                                          json_string(reason)))
                      .value());
  EXPECT_TRUE(server.logs(fmt::format("scripts: sync failed for a.js, b.js: {}", reason)));
  for (const char* name : {"a.js", "b.js"}) {
    EXPECT_EQ(text_of(name), edited) << name;
    EXPECT_TRUE(lists(name, "modified", true)) << name;
    EXPECT_FALSE(fs::exists(server.scripts_dir() / (std::string(name) + ".part"))) << name;
  }
}

TEST_F(ExchangingLibrary, AScriptThatAProgramOpenedToWriteAsItWasExchangedGoesBackAndKeepsWhatTheProgramWrote) {
  if (HOLDS_BREAKS_IN_THE_GATE) GTEST_SKIP() << "a lease's break waits for the gate under ThreadSanitizer";
  ASSERT_NO_FATAL_FAILURE(sync_held());
  // Opened just before the first exchange: one script is leased by then, and the other is not yet.
  HeldOpen a(server.scripts_dir() / "a.js");
  HeldOpen b(server.scripts_dir() / "b.js");
  gate.release();
  // Nobody changed them: they are not skipped as modified, but fail as held.
  EXPECT_EQ(sync_done(), held_open_twice());
  a.save("mine");
  b.save("mine too");
  EXPECT_EQ(text_of("a.js"), "mine");
  EXPECT_EQ(text_of("b.js"), "mine too");
  EXPECT_EQ(scripts_left(), std::vector<Path>({"a.js", "b.js"}));
}

TEST_F(ExchangingLibrary, TheNewVersionThatAProgramOpenedBetweenTheExchangesIsKeptBesideTheEditThatWentBack) {
  if (HOLDS_BREAKS_IN_THE_GATE) GTEST_SKIP() << "a lease's break waits for the gate under ThreadSanitizer";
  ASSERT_NO_FATAL_FAILURE(sync_with_edits());
  gate.pass();
  // The new version has the name of the first script exchanged, until the edit found in its place sends it back.
  std::string name;
  ASSERT_TRUE(eventually([&] {
    for (const char* script : {"a.js", "b.js"}) {
      if (text_of(script) == script_of("2")) name = script;
    }
    return !name.empty();
  }));
  HeldOpen opened(server.scripts_dir() / name);
  gate.release();
  EXPECT_EQ(
      sync_done(),
      R"({"type":"script_sync","status":"done","downloaded":0,"updated":0,"skipped":2,"failed":0,"error":null})"_json);
  opened.save("mine, later");

  const std::string kept = Path(name).stem().string() + "(1).js";
  EXPECT_EQ(text_of(name), edited);
  EXPECT_EQ(text_of(kept), "mine, later");
  EXPECT_TRUE(lists(kept, "origin_url", ""));  // The user's own.
  EXPECT_EQ(scripts_left().size(), 3);
  EXPECT_TRUE(
      server.logs(fmt::format("scripts: {} was opened to be written while the new version had its name, "
                              "which is kept as {}",
                              name, kept)));
}

TEST_F(Library, ANewVersionTakesNoDraftMarkFromTheScriptItReplaces) {
  // As by hand, or by a copy of a draft that kept its attributes.
  const Path script = server.scripts_dir() / "a.js";
  ASSERT_EQ(setxattr(script.c_str(), "user.korvane.draft", "written", 7, 0), 0) << std::strerror(errno);
  ASSERT_EQ(setxattr(script.c_str(), "user.origin", "mine", 4, 0), 0) << std::strerror(errno);
  publish("2");
  client.drain();
  client.send("sync_scripts");
  EXPECT_EQ(client.await("script_sync", [](auto& event) { return event["status"] != "started"; })["updated"], 2);
  EXPECT_EQ(text_of("a.js"), script_of("2"));
  EXPECT_EQ(attribute_of(script, "user.origin"), "mine");
  EXPECT_EQ(attribute_of(script, "user.korvane.draft"), "No data available");
}

TEST_F(ExchangingLibrary, AnEditOfAScriptThatCarriesADraftsMarkIsPutBackAfterAKilledExchange) {
  // As by hand, or by a copy of a draft that an earlier server marked; a copy of one of this server's names another
  // file, which `DraftFile`'s own test tries.
  for (const char* name : {"a.js", "b.js"}) {
    const Path script = server.scripts_dir() / name;
    ASSERT_EQ(setxattr(script.c_str(), "user.korvane.draft", "written", 7, 0), 0) << std::strerror(errno);
  }
  const std::string name = killed_after_the_exchange();
  ASSERT_FALSE(name.empty());

  server.start();
  EXPECT_TRUE(server.logs(
      fmt::format("library: put back 1 file(s) that a killed writer had taken from their place: {}", name)));
  EXPECT_EQ(text_of(name), edited);
  EXPECT_TRUE(lists(name, "modified", true));
}

TEST_F(ExchangingLibrary, WhatAProgramThatOpenedAScriptJustBeforeAKilledExchangeWritesAfterTheRestartIsInTheLibrary) {
  if (HOLDS_BREAKS_IN_THE_GATE) GTEST_SKIP() << "a lease's break waits for the gate under ThreadSanitizer";
  ASSERT_NO_FATAL_FAILURE(sync_held());
  std::map<std::string, HeldOpen> held;
  for (const char* name : {"a.js", "b.js"}) held.try_emplace(name, server.scripts_dir() / name);
  gate.pass();
  // The draft's name holds the installed version, which the program holds open.
  std::string exchanged;
  ASSERT_TRUE(eventually([&] {
    for (const char* name : {"a.js", "b.js"}) {
      if (text_of(std::string(name) + ".part") == script_of("1.9")) exchanged = name;
    }
    return !exchanged.empty();
  }));
  server.stop();
  gate.release();
  server.environment().erase("LD_PRELOAD");
  server.start();

  for (auto& [name, file] : held) file.save("mine in " + name);
  EXPECT_EQ(text_of(exchanged), "mine in " + exchanged);
  EXPECT_EQ(scripts_left(), std::vector<Path>({"a.js", "b.js"}));
}

TEST_F(ExchangingLibrary, AnEditOfTheFileThatAScriptLinksToIsFoundBesideItAfterAKilledExchangeAndKept) {
  // Each script is a link to a file of the same name outside the library.
  const Path out = server.data() / "out";
  fs::create_directory(out);
  for (const char* name : {"a.js", "b.js"}) {
    fs::rename(server.scripts_dir() / name, out / name);
    fs::create_symlink(out / name, server.scripts_dir() / name);
  }
  ASSERT_NO_FATAL_FAILURE(sync_held());
  // Saved as an editor that writes a new file and renames it over the old one does.
  for (const char* name : {"a.js", "b.js"}) {
    server.data().write(out / "saving", edited);
    fs::rename(out / "saving", out / name);
  }
  gate.pass();
  std::string exchanged;
  ASSERT_TRUE(eventually([&] {
    for (const char* name : {"a.js", "b.js"}) {
      if (read_file(out / (std::string(name) + ".part")).value_or("") == edited) exchanged = name;
    }
    return !exchanged.empty();
  }));
  server.stop();
  gate.release();
  server.environment().erase("LD_PRELOAD");

  server.start();
  EXPECT_TRUE(server.logs(
      fmt::format("library: put back 1 file(s) that a killed writer had taken from their place: {}", exchanged)));
  // And a later synchronisation keeps it.
  publish("3");
  TestClient later(server.address());
  later.send("sync_scripts");
  later.await("script_sync", [](auto& event) { return event["status"] != "started"; });
  EXPECT_EQ(read_file(out / exchanged).value_or(""), edited);
  EXPECT_FALSE(fs::exists(out / (exchanged + ".part")));
  EXPECT_TRUE(lists(exchanged, "modified", true));
}

TEST_F(ExchangingLibrary, AnEditThatAKilledExchangeTookIsKeptWhereTheLedgerPredatesMarksAndTheInstalledTextCameBack) {
  const std::string name = killed_after_the_exchange();
  ASSERT_FALSE(name.empty());
  // As a server that did not mark its drafts wrote the ledger; and the user copies the installed text back.
  const std::string ledger =
      std::regex_replace(text_of(".installed.json"), std::regex(R"(,\s*"draft"\s*:\s*"written")"), "");
  ASSERT_FALSE(ledger.contains("draft")) << ledger;
  write(".installed.json", ledger);
  write(name, script_of("1.9"));

  server.start();
  const std::string kept = Path(name).stem().string() + "(1).js";
  EXPECT_TRUE(
      server.logs(fmt::format("library: kept 1 file(s) that a killed writer had taken from their place, and "
                              "that are not ours, as {}",
                              kept)));
  EXPECT_EQ(text_of(kept), edited);
}

/// An exchanging library on a file system of its own, mounted where the library was and filled again.
class MountedLibrary : public ExchangingLibrary {
 protected:
  /// False, with the reason, where it cannot be mounted.
  bool mount_library(const std::string& type, std::string& reason) {
    if (geteuid() != 0) {
      reason = "only root can mount a file system for the library";
      return false;
    }
    server.stop();
    const Path library = server.scripts_dir();
    if (type == "ramfs") {
      fs::remove_all(library);
      fs::create_directory(library);
      if (mount("library", library.c_str(), "ramfs", 0, nullptr) != 0) {
        reason = fmt::format("ramfs cannot be mounted: {}", std::strerror(errno));
        return false;
      }
    } else {
      const Path under = server.data() / "under";
      fs::rename(library, under);
      fs::create_directory(library);
      const std::string command = fmt::format("bindfs {} {} 2>&1", under.string(), library.string());
      if (!fs::exists("/usr/bin/bindfs") || std::system(command.c_str()) != 0) {
        reason = "bindfs cannot mount the library (the tests' packages install it)";
        fs::remove(library);
        fs::rename(under, library);
        server.start();
        return false;
      }
    }
    mounted = library;
    server.start();
    return true;
  }

  void TearDown() override {
    if (!mounted) return;
    server.stop();
    umount2(mounted->c_str(), MNT_DETACH);
  }

  std::optional<Path> mounted;
};

TEST_F(MountedLibrary, WithoutUserAttributesAnEditThatAKilledExchangeTookIsKeptWhenTheInstalledTextCameBack) {
  std::string reason;
  if (!mount_library("ramfs", reason)) GTEST_SKIP() << reason;
  ASSERT_TRUE(server.logs("scripts: sync done (2 new"));
  const std::string name = killed_after_the_exchange();
  ASSERT_FALSE(name.empty());
  write(name, script_of("1.9"));

  server.start();
  const std::string kept = Path(name).stem().string() + "(1).js";
  EXPECT_TRUE(
      server.logs(fmt::format("library: kept 1 file(s) that a killed writer had taken from their place, and "
                              "that are not ours, as {}",
                              kept)));
  EXPECT_EQ(text_of(kept), edited);
}

TEST_F(MountedLibrary, WithoutLeasesTheLogSaysOnceForEachScriptThatNothingGuardedAndWhy) {
  std::string reason;
  if (!mount_library("ramfs", reason)) GTEST_SKIP() << reason;
  ASSERT_TRUE(server.logs("scripts: sync done (2 new"));
  publish("2");
  TestClient syncing(server.address());
  for (int sync = 0; sync < 2; ++sync) {
    syncing.send("sync_scripts");
    syncing.await("script_sync", [](auto& event) { return event["status"] != "started"; });
    if (sync == 0) publish("3");
  }
  // Each script once, in a line for each batch of downloads that put it in place.
  ASSERT_TRUE(server.logs(" could not tell whether another program held "));
  EXPECT_EQ(text_of("a.js"), script_of("3"));
  const std::string prefix =
      fmt::format("scripts: {} could not tell whether another program held ", server.scripts_dir().string());
  const std::string why =
      " open to write, and replaced them whatever held them, as the file system gives no leases, or fs.leases-enable "
      "is 0: ";
  std::vector<std::string> named;
  const std::string console = server.console();
  for (const std::string_view line : split(console, '\n')) {
    if (!line.starts_with(prefix)) continue;
    ASSERT_THAT(std::string(line), HasSubstr(why));
    for (const std::string_view name : split(line.substr(line.find(why) + why.size()), ',')) {
      named.emplace_back(trim(name));
    }
  }
  EXPECT_THAT(named, testing::UnorderedElementsAre("a.js", "b.js"));
}

/// A library where names cannot be exchanged, as on bindfs, or, where it cannot be mounted, as the preloaded library
/// makes it.
class PlainLibrary : public MountedLibrary {
 protected:
  void SetUp() override {
    MountedLibrary::SetUp();
    std::string reason;
    if (!mount_library("bindfs", reason)) fmt::print("{}; names are refused their exchange instead\n", reason);
    for (const auto& [name, value] : gate.environment(std::nullopt, true)) server.environment()[name] = value;
  }

  /// Has the server synchronise up to the first rename of a draft.
  void sync_held_plain() {
    // First, so that a synchronisation at the start, if any, finds it too.
    publish("2");
    server.start();
    syncing.emplace(server.address());
    syncing->send("sync_scripts");
    ASSERT_TRUE(gate.wait_for_held()) << server.console();
  }
};

TEST_F(PlainLibrary, AnEditInPlaceJustBeforeTheRenameIsKept) {
  ASSERT_NO_FATAL_FAILURE(sync_held_plain());
  for (const char* name : {"a.js", "b.js"}) std::ofstream(server.scripts_dir() / name, std::ios::app) << EDIT;
  gate.release();
  EXPECT_EQ(sync_done()["skipped"], 2);
  for (const char* name : {"a.js", "b.js"}) EXPECT_EQ(text_of(name), edited) << name;
  EXPECT_EQ(scripts_left(), std::vector<Path>({"a.js", "b.js"}));
}

TEST_F(PlainLibrary, ARenameSaveJustBeforeTheRenameIsKept) {
  ASSERT_NO_FATAL_FAILURE(sync_held_plain());
  for (const char* name : {"a.js", "b.js"}) {
    write("saving", edited);
    fs::rename(server.scripts_dir() / "saving", server.scripts_dir() / name);
  }
  gate.release();
  EXPECT_EQ(sync_done()["skipped"], 2);
  for (const char* name : {"a.js", "b.js"}) EXPECT_EQ(text_of(name), edited) << name;
  EXPECT_EQ(scripts_left(), std::vector<Path>({"a.js", "b.js"}));
}

TEST_F(PlainLibrary, WhatAProgramThatOpenedAScriptJustBeforeTheRenameWritesIsKept) {
  if (HOLDS_BREAKS_IN_THE_GATE) GTEST_SKIP() << "a lease's break waits for the gate under ThreadSanitizer";
  ASSERT_NO_FATAL_FAILURE(sync_held_plain());
  std::map<std::string, HeldOpen> held;
  for (const char* name : {"a.js", "b.js"}) held.try_emplace(name, server.scripts_dir() / name);
  gate.release();
  EXPECT_EQ(sync_done(), held_open_twice());
  for (auto& [name, file] : held) file.save("mine in " + name);
  for (const char* name : {"a.js", "b.js"}) EXPECT_EQ(text_of(name), std::string("mine in ") + name) << name;
  EXPECT_EQ(scripts_left(), std::vector<Path>({"a.js", "b.js"}));
}

TEST_F(Library, AScriptThatAProgramOnlyHoldsOpenToWriteIsNotSkippedAsModifiedButFailsSayingWhy) {
  std::optional<HeldOpen> held(std::in_place, server.scripts_dir() / "b.js");
  publish("2");
  const std::string urls = fmt::format(R"("urls":["{}"],"overwrite_modified":false)", web.url("b.js"));
  const Json report = client.request("install_scripts", urls);
  EXPECT_EQ(report["skipped_modified"], R"([])"_json);
  EXPECT_EQ(report["failed"],
            json::parse(fmt::format("[{}]", json_string(fmt::format("b.js: {}", DraftFile::HELD_OPEN)))).value());
  EXPECT_TRUE(lists("b.js", "modified", false));
  held.reset();
  EXPECT_EQ(client.request("install_scripts", urls)["affected"], R"(["b.js"])"_json);
  EXPECT_EQ(text_of("b.js"), script_of("2"));
}

TEST_F(Library, AScriptThatAProgramHoldsOpenToWriteIsLeftForTheNextSynchronisationWithWhatItWrote) {
  std::optional<HeldOpen> a(std::in_place, server.scripts_dir() / "a.js");
  std::optional<HeldOpen> b(std::in_place, server.scripts_dir() / "b.js");
  publish("2");
  client.drain();
  const auto sync = [&] {
    client.send("sync_scripts");
    return client.await("script_sync", [](auto& event) { return event["status"] != "started"; });
  };
  EXPECT_EQ(sync(), held_open_twice());
  EXPECT_TRUE(server.logs(fmt::format("scripts: sync failed for a.js, b.js: {}", DraftFile::HELD_OPEN)));
  a->save("mine");
  a.reset();
  b.reset();
  EXPECT_EQ(text_of("a.js"), "mine");
  EXPECT_EQ(text_of("b.js"), script_of("1.9"));

  // Once nothing holds it, the script that the program left as it was is updated, and the edited one kept.
  EXPECT_EQ(
      sync(),
      R"({"type":"script_sync","status":"done","downloaded":0,"updated":1,"skipped":1,"failed":0,"error":null})"_json);
  EXPECT_EQ(text_of("a.js"), "mine");
  EXPECT_EQ(text_of("b.js"), script_of("2"));
}

TEST_F(Library, AGrantFollowsItsScriptButNotAnotherOfThatName) {
  grant("a.js");
  import_url(web.url("a.js"));
  client.request("duplicate_script", R"("file_name":"a.js","new_file_name":"copy.js")");
  client.request("rename_script", R"("file_name":"a.js","new_file_name":" b2.js ")");
  EXPECT_EQ(json::parse(text_of(".file-access.json")).value(), R"(["b2.js"])"_json);
  EXPECT_TRUE(lists("b2.js", "origin_url", web.url("a.js")));
  EXPECT_TRUE(lists("copy.js", "origin_url", ""));

  import_url(web.serve("b2.js", "from elsewhere"));
  grant("b.js");
  fs::remove(server.scripts_dir() / "b.js");
  client.request("import_script", R"("file_name":"b","source":"new")");
  EXPECT_EQ(json::parse(text_of(".file-access.json")).value(), "[]"_json);
}

TEST_F(Library, EveryScanReadsTheLedgerAndGrantsAndADamagedOneIsLoggedOnceAndKept) {
  write(".file-access.json", R"(["a.js"])");
  rescan();
  EXPECT_TRUE(lists("a.js", "file_access", true));
  write(".installed.json", "{damaged");
  rescan();
  EXPECT_TRUE(lists("a.js", "origin_url", ""));
  write("c.js", "");  // Then at least one more scan.
  rescan();
  EXPECT_TRUE(lists("c.js", "origin_url", ""));
  import_url(web.url("a.js"));
  EXPECT_TRUE(lists("a.js", "origin_url", web.url("a.js")));
  EXPECT_EQ(text_of(".installed.json.bad"), "{damaged");
  const std::string console = server.console();
  ASSERT_THAT(console, HasSubstr("key must be a string"));
  EXPECT_EQ(console.find("key must be a string"), console.rfind("key must be a string"));
}

TEST_F(Library, RefusesNamesThatAreTakenMissingOrOutside) {
  const struct {
    const char *command, *fields, *error;
  } cases[] = {{"rename_script", R"("file_name":"a.js","new_file_name":"b.js")", "b.js already exists"},
               {"duplicate_script", R"("file_name":"c.js","new_file_name":"d.js")", "c.js: No such file or directory"},
               {"import_script", R"("file_name":"../c","source":"x")", "invalid script file name: ../c.js"},
               {"import_script", R"("file_name":"c","source":" ")", "empty script"},
               {"import_script", R"("file_name":"evil\u202esj.txt","source":"x")",
                R"(invalid script file name: evil\u202esj.txt.js)"},
               {"import_script", R"("file_name":"a\u2028b\u0085c","source":"x")",
                R"(invalid script file name: a\u2028b\u0085c.js)"},
               {"set_script_file_access", R"("file_name":"c.js","enabled":true)", "c.js is not in the library"},
               {"set_script_file_access", R"("file_name":"./a.js","enabled":true)", "invalid script file name: ./a.js"},
               {"script_details", "", "neither a file name nor a URL"},
               {"set_scripts_dir", R"("path":"relative")", "the library folder must be an absolute path"}};
  for (const auto& [command, fields, error] : cases) EXPECT_EQ(client.request(command, fields)["error"], error);

  EXPECT_EQ(client.request("import_script", R"("file_name":"a","source":"x")")["affected"], R"j(["a(1).js"])j"_json);
  const Json deleted = client.request("delete_scripts", R"("file_names":["a.js","c.js"])");
  EXPECT_EQ(deleted["affected"], R"(["a.js"])"_json);
  EXPECT_EQ(deleted["failed"], R"(["c.js: No such file or directory"])"_json);
  EXPECT_FALSE(text_of(".installed.json").contains("a.js"));
}

TEST_F(Library, ANewScriptRunsWhateverWasTypedIntoItsHeader) {
  const auto capabilities = [](bool builder_object) {
    return fmt::format(R"({{"decode":true,"trigger":false,"builder":true,"builder_object":{},"demo":true,)"
                       R"("pattern":true}})",
                       builder_object);
  };
  client.request("create_script", fmt::format(R"("file_name":"new","name":"*/ throw 1; /*","author":"**//",)"
                                              R"("author_url":"","description":"*","capabilities":{})",
                                              capabilities(true)));
  // A builder object is the author's to write.
  const Json details = client.request("script_details", R"("file_name":"new.js")")["details"];
  EXPECT_EQ(details["capabilities"], json::parse(capabilities(false)).value());

  client.open("nx25");
  for (const char* command : {"add_decoder", "add_decoder", "add_pattern"}) {
    EXPECT_EQ(client.request(command, R"("file_name":"new.js","values":[])")["error"], nullptr);
  }
  client.send("preview_pattern");
  EXPECT_EQ(client.await("pattern_preview", [](auto& event) { return event["status"] != "started"; })["status"],
            "done");
  EXPECT_GT(client.await("decode_progress", [](auto& event) { return event["done"] == true; })["items"].as_int(), 90);
  EXPECT_EQ(client.request("script_usage")["usage"], R"([{"file_name":"new.js","instances":3,"workspaces":1}])"_json);
}

TEST_F(Library, AChosenFolderIsUsedFromTheNextStartUnlessTheEnvironmentPinsOne) {
  const std::string folder = server.data() / "my scripts";
  EXPECT_EQ(client.request("set_scripts_dir", R"("path":)" + json_string(folder))["affected"][0], folder);
  EXPECT_EQ(TestClient(server.address()).greeting("scripts")["library_dir"], server.scripts_dir().string());
  server.start();
  EXPECT_EQ(TestClient(server.address()).greeting("scripts")["library_dir"], folder);

  server.environment()["KORVANE_SCRIPTS_DIR"] = server.scripts_dir();
  server.start();
  EXPECT_EQ(TestClient(server.address()).request("set_scripts_dir", R"("path":" ")")["error"],
            "KORVANE_SCRIPTS_DIR pins the library folder for this run");
  server.environment().erase("KORVANE_SCRIPTS_DIR");
  server.start();
  TestClient unpinned(server.address());
  EXPECT_EQ(unpinned.greeting("scripts")["library_dir"], folder);
  EXPECT_EQ(unpinned.request("set_scripts_dir", R"("path":" ")")["affected"][0], server.scripts_dir().string());
}

TEST_F(Library, ChoosingAFolderLeavesWhatALinkInItLeadsTo) {
  const Path victim = server.data().write("victim", "precious");
  const Path folder = server.data() / "chosen";
  fs::create_directories(folder);
  fs::create_symlink(victim, folder / ".korvane-write-test");
  EXPECT_EQ(client.request("set_scripts_dir", R"("path":)" + json_string(folder))["affected"][0], folder.string());
  EXPECT_EQ(read_file(victim).value_or(""), "precious");
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / ".korvane-write-test")));
}

TEST_F(Library, TheEditorGetsTheFileAndNoneOfOurDescriptorsAndIsReaped) {
  const Path seen = server.data() / "seen";
  const Path editor = server.data().write(
      "my; editor",
      fmt::format("#!/bin/sh\necho $$ \"$1\" $(ls -l /proc/$$/fd | grep -c 'socket\\|log') >{}\n", seen.string()));
  fs::permissions(editor, fs::perms::owner_all);
  EXPECT_EQ(client.request("open_script_in_editor", R"("file_name":"a.js","editor":)" + json_string(editor))["error"],
            nullptr);
  const std::string expected = fmt::format(" {} 0\n", (server.scripts_dir() / "a.js").string());
  ASSERT_TRUE(eventually([&] { return text_of(seen).ends_with('\n'); }));
  EXPECT_THAT(text_of(seen), testing::EndsWith(expected));
  EXPECT_TRUE(eventually([&] { return !fs::exists(fmt::format("/proc/{}", std::stoi(text_of(seen)))); }));

  EXPECT_EQ(client.request("open_script_in_editor", R"("file_name":"a.js","editor":"absent")")["error"],
            "absent: No such file or directory");
}

TEST_F(Library, DownloadsAndReportsGoThroughTheProxyWhosePasswordIsNeverShown) {
  const WebServer proxy;
  proxy.serve("a.js", script_of("7"));
  const std::string settings =
      fmt::format(R"("mode":"manual","host":" 127.0.0.1 ","port":{},"user":"ann")", proxy.port());
  client.send("set_proxy", settings + R"(,"password":"hunter2")");
  client.await("proxy_state");
  client.send("set_proxy", settings);
  const Json state = client.await("proxy_state");
  EXPECT_EQ(state["has_password"], true);
  EXPECT_EQ(state["effective"], fmt::format("http://ann:***@127.0.0.1:{}", proxy.port()));

  const std::string a_js = R"("url":)" + json_string(web.url("a.js"));
  EXPECT_EQ(client.request("script_details", a_js)["details"]["version"], "7");
  client.request("send_report", R"("text":"by proxy")");
  EXPECT_THAT(proxy.requests(), HasSubstr("by proxy"));

  // A scheme in the host makes the whole address unusable, and the password must not show in what is said of it.
  client.send("set_proxy", R"("mode":"manual","host":"http://127.0.0.1","port":1,"user":"ann","password":"hunter3")");
  const char* note = R"(unsupported scheme "ann:***@http")";
  EXPECT_EQ(client.await("proxy_state")["note"], note);
  EXPECT_EQ(client.request("script_details", a_js)["details"]["version"], "1.9");
  EXPECT_TRUE(server.logs(fmt::format("library: unusable proxy: {}", note)));
  EXPECT_FALSE(server.console().contains("hunter"));
}

TEST_F(Library, CredentialsInAnAddressOrAProxyHostGoNowhere) {
  TestClient other(server.address());
  client.send("set_proxy", R"("mode":"manual","host":"name:secret@127.0.0.1","port":1)");
  EXPECT_EQ(client.await("error"),
            R"({"type":"error","id":null,"code":"bad_message","message":)"
            R"("a proxy host cannot contain '@': give the user and password in their own fields"})"_json);
  client.send("set_proxy", R"("mode":"direct")");
  EXPECT_EQ(other.await("proxy_state")["mode"], "direct");  // The first one changed nothing and told nobody.

  const std::string url = web.url("a.js");
  const std::string with_credentials = "http://ann:secret@" + url.substr(std::string_view("http://").size());
  EXPECT_EQ(import_url(with_credentials)["affected"], R"(["a.js"])"_json);
  EXPECT_TRUE(lists("a.js", "origin_url", url));
  EXPECT_FALSE(text_of(".installed.json").contains("secret"));
  EXPECT_THAT(import_url("http://ann:secret@127.0.0.1:1")["error"].as_string(), testing::Not(HasSubstr("secret")));
}

TEST_F(Library, AnAddressIsShownWithoutItsCredentialsWhichAreStillUsed) {
  const std::string host = web.url("").substr(std::string_view("http://").size());
  web.serve("c.js", script_of("3"));
  web.serve("script_list.xml", fmt::format("<scripts><script><url>http://alice:S3CRET@{0}c.js</url>"
                                           "<help_url>http://alice:S3CRET@{0}help</help_url></script>"
                                           "<script><url>http://{0}evil\u202esj.js</url></script></scripts>",
                                           host));
  const Json online = client.request("online_scripts", R"("refresh":true)");
  EXPECT_EQ(online["scripts"][0]["url"], web.url("c.js"));
  EXPECT_EQ(online["scripts"][0]["help_url"], web.url("help"));
  EXPECT_FALSE(to_string(online).contains("S3CRET"));

  // The address that the client was shown installs the entry, with the credentials that it was not shown.
  const auto install = [&](const std::string& url) {
    return client.request("install_scripts",
                          fmt::format(R"("urls":[{}],"overwrite_modified":false)", json_string(url)));
  };
  EXPECT_EQ(install(web.url("c.js"))["affected"], R"(["c.js"])"_json);
  EXPECT_THAT(web.requests(), HasSubstr("GET /c.js None Basic YWxpY2U6UzNDUkVU"));
  EXPECT_EQ(install(web.url("evil\u202esj.js"))["failed"][0],
            R"(evil\u202esj.js: invalid script file name: evil\u202esj.js)");
  EXPECT_FALSE(fs::exists(server.scripts_dir() / "evil\u202esj.js"));

  const std::string queried = fmt::format(R"("url":"http://alice:S3CRET@{}c.js")", host);
  EXPECT_EQ(to_string(client.request("script_details", queried)["details"]["url"]), json_string(web.url("c.js")));
  // A "#" in a password is no fragment, and no part of the password shows.
  const std::string hashed = fmt::format("http://frank:FR#ET@{}d.js", host);
  const std::vector<Json> answers = {client.request("script_details", R"("url":)" + json_string(hashed)),
                                     install(hashed), import_url(hashed)};
  for (const Json& answer : answers) {
    EXPECT_FALSE(to_string(answer).contains("FR")) << to_string(answer);
    EXPECT_FALSE(to_string(answer).contains("frank")) << to_string(answer);
  }
  EXPECT_THAT(answers[1]["failed"][0].as_string(), testing::StartsWith("d.js: "));
  EXPECT_FALSE(server.console().contains("S3CRET"));
  EXPECT_FALSE(server.console().contains("frank"));
}

TEST_F(Library, AReportIsPostedToAWebhookWhoseAddressStaysSecret) {
  const std::string report = client.request("fetch_report")["text"].as_string();
  EXPECT_THAT(report, HasSubstr("  platform  linux "));
  EXPECT_THAT(report, HasSubstr("log: <path>\n"));

  EXPECT_EQ(client.request("send_report", R"("text":"x")")["error"], "HTTP status 500");
  web.serve("secret-hook", "");
  EXPECT_EQ(client.request("send_report", R"("text":"a\nb")")["error"], nullptr);
  EXPECT_THAT(web.requests(),
              HasSubstr(R"(POST /secret-hook application/json; charset=UTF-8 {"text":"```\na\nb\n```"})"));
  EXPECT_TRUE(server.logs("report: sent to Vantrel"));
  EXPECT_FALSE(server.console().contains("secret-hook"));
}

/// A script whose every version differs from every other script's.
std::string numbered_script(int number, int version) {
  return fmt::format("/* <NAME>S{}</NAME> <VERSION>{}</VERSION> */ function on_decode_signals() {{}}", number, version);
}

/// A catalogue of numbered scripts, published in one version after another.
class NumberedCatalogue {
 public:
  explicit NumberedCatalogue(int scripts, std::size_t padding = 0) : scripts_(scripts), padding_(padding) {}

  std::string publish(int version) {
    version_ = version;
    std::string entries;
    for (int number = 0; number < scripts_; ++number) {
      entries += fmt::format("<script><version>{}</version><url>{}</url></script>", version,
                             web.serve(name(number), text(number, version)));
    }
    return web.serve("script_list.xml", fmt::format("<scripts>{}</scripts>", entries));
  }

  static std::string name(int number) { return fmt::format("s{}.js", number); }
  std::string text(int number, int version) const {
    return numbered_script(number, version) + std::string(padding_, ' ');
  }
  int version() const { return version_; }

  /// Checks that the library holds only whole scripts of versions published, that a new client is told that each came
  /// from the catalogue unmodified, and that `mine` is listed as modified. Returns how many are of the last version.
  int check(const TestServer& server, const std::string& mine = "") const {
    int newest = 0;
    const Json rows = TestClient(server.address()).greeting("scripts")["scripts"];
    for (const Json& row : rows.as_array()) {
      const std::string name = row["file_name"].as_string();
      if (name == mine) {
        EXPECT_EQ(row["modified"], true);
        continue;
      }
      const std::string on_disk = read_file(server.scripts_dir() / name).value_or("");
      const int number = std::stoi(name.substr(1));
      int version = version_;
      while (version > 0 && on_disk != text(number, version)) --version;
      EXPECT_GT(version, 0) << name << " holds " << on_disk;
      EXPECT_EQ(row["origin_url"], web.url(name)) << name;
      EXPECT_EQ(row["modified"], false) << name;
      newest += version == version_ ? 1 : 0;
    }
    return newest;
  }

  WebServer web;

 private:
  int scripts_;
  std::size_t padding_;
  int version_ = 0;
};

/// Counts the scripts that are put in place in a folder.
class FolderWatch {
 public:
  explicit FolderWatch(const Path& folder) : watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(watch_, folder.c_str(), IN_MOVED_TO);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch() { close(watch_); }

  /// Waits until so many scripts have been put in place since the last call, or for none the ledger. False when they
  /// were not within the test's patience.
  [[nodiscard]] bool wait_for(int scripts) {
    int seen = 0;
    bool ledger = false;
    const auto deadline = Clock::now() + PATIENCE;
    while (scripts > 0 ? seen < scripts : !ledger) {
      pollfd ready{.fd = watch_, .events = POLLIN};
      if (Clock::now() > deadline) return false;
      if (poll(&ready, 1, 100) <= 0) continue;
      std::array<char, 1 << 16> buffer;
      const ssize_t size = read(watch_, buffer.data(), buffer.size());
      for (const char* event = buffer.data(); event < buffer.data() + std::max<ssize_t>(size, 0);) {
        const auto* header = reinterpret_cast<const inotify_event*>(event);
        const std::string_view name(header->len > 0 ? header->name : "");
        seen += name.ends_with(".js") ? 1 : 0;
        ledger = ledger || name == ".installed.json";
        event += sizeof(inotify_event) + header->len;
      }
    }
    return true;
  }

 private:
  int watch_;
};

/// The points at which a synchronisation of `SCRIPTS` is stopped: after the ledger first names what is coming, after
/// so many scripts are in place, and after the last.
constexpr int SCRIPTS = 60;
constexpr std::array<int, 6> STOPS = {0, 1, 7, 30, SCRIPTS - 2, SCRIPTS};

TEST(KilledSync, AFirstInstallStoppedAnywhereLeavesOnlyWhatTheLedgerKnowsAndTheNextSyncFinishesIt) {
  NumberedCatalogue catalogue(SCRIPTS);
  std::optional<FolderWatch> watch;
  TestServer server({{"KORVANE_SCRIPTS_URL", catalogue.publish(1)}}, [&](TestServer& server) {
    fs::create_directories(server.scripts_dir());
    watch.emplace(server.scripts_dir());
  });
  for (const int stop : STOPS) {
    SCOPED_TRACE(fmt::format("stopped after {} scripts", stop));
    // An empty library fills itself at start.
    ASSERT_TRUE(watch->wait_for(stop));
    server.stop();
    server.start();
    const int present = catalogue.check(server);
    if (present > 0) TestClient(server.address()).send("sync_scripts");
    EXPECT_TRUE(
        server.logs(fmt::format("scripts: sync done ({} new, 0 updated, 0 kept, 0 failed)", SCRIPTS - present)));
    EXPECT_TRUE(eventually([&] { return catalogue.check(server) == SCRIPTS; }));
    EXPECT_FALSE(read_file(server.scripts_dir() / ".installed.json").value_or("").contains("incoming"));

    server.stop();
    fs::remove_all(server.scripts_dir());
    fs::create_directories(server.scripts_dir());
    watch.emplace(server.scripts_dir());
    server.start();
  }
}

TEST(KilledSync, AnUpdateStoppedAnywhereLeavesEachScriptOldOrNewAndTheNextSyncFinishesIt) {
  NumberedCatalogue catalogue(SCRIPTS);
  TestServer server({{"KORVANE_SCRIPTS_URL", catalogue.publish(1)}});
  ASSERT_TRUE(server.logs(fmt::format("scripts: sync done ({} new, 0 updated, 0 kept, 0 failed)", SCRIPTS)));
  const std::string mine = NumberedCatalogue::name(0);
  server.data().write(server.scripts_dir() / mine, "mine");

  for (const int stop : STOPS) {
    SCOPED_TRACE(fmt::format("stopped after {} scripts", stop));
    catalogue.publish(catalogue.version() + 1);
    FolderWatch watch(server.scripts_dir());
    TestClient(server.address()).send("sync_scripts");
    ASSERT_TRUE(watch.wait_for(std::min(stop, SCRIPTS - 1)));
    server.stop();
    server.start();
    const int updated = SCRIPTS - 1 - catalogue.check(server, mine);
    TestClient(server.address()).send("sync_scripts");
    EXPECT_TRUE(server.logs(fmt::format("scripts: sync done (0 new, {} updated, 1 kept, 0 failed)", updated)));
    EXPECT_TRUE(eventually([&] { return catalogue.check(server, mine) == SCRIPTS - 1; }));
    EXPECT_EQ(read_file(server.scripts_dir() / mine).value_or(""), "mine");
    EXPECT_FALSE(read_file(server.scripts_dir() / ".installed.json").value_or("").contains("incoming"));
  }
}

/// A library on a file system of its own, which holds about a third of the catalogue.
class FullLibrary : public testing::Test {
 protected:
  static constexpr int MANY = 300;

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root can mount a file system for the library";
    server.emplace(Environment{{"KORVANE_SCRIPTS_URL", catalogue.publish(1)}}, [&](TestServer& server) {
      fs::create_directories(server.scripts_dir());
      mounted = mount("library", server.scripts_dir().c_str(), "tmpfs", 0, "size=480k") == 0;
    });
    ASSERT_TRUE(mounted) << std::strerror(errno);
  }

  void TearDown() override {
    if (!server) return;
    server->stop();
    if (mounted) umount2(server->scripts_dir().c_str(), MNT_DETACH);
  }

  NumberedCatalogue catalogue{MANY, 2000};
  bool mounted = false;
  std::optional<TestServer> server;
};

TEST_F(FullLibrary, ASyncCountsWhatItInstalledAndTheLedgerKnowsItAndOnceThereIsRoomTheNextSyncInstallsTheRest) {
  ASSERT_TRUE(server->logs("scripts: sync done ("));
  const std::string console = server->console();
  int installed = 0;
  int failed = 0;
  ASSERT_EQ(std::sscanf(console.c_str() + console.find("scripts: sync done ("),
                        "scripts: sync done (%d new, 0 updated, 0 kept, %d failed)", &installed, &failed),
            2);
  EXPECT_GT(installed, 0);
  EXPECT_EQ(installed + failed, MANY);
  EXPECT_TRUE(eventually([&] { return catalogue.check(*server) == installed; }));
  EXPECT_EQ(
      std::ranges::count_if(list_folder(server->scripts_dir()), [](auto& file) { return file.extension() == ".js"; }),
      installed);

  ASSERT_EQ(mount(nullptr, server->scripts_dir().c_str(), nullptr, MS_REMOUNT, "size=4m"), 0) << std::strerror(errno);
  TestClient(server->address()).send("sync_scripts");
  EXPECT_TRUE(server->logs(fmt::format("scripts: sync done ({} new, 0 updated, 0 kept, 0 failed)", MANY - installed)));
  EXPECT_TRUE(eventually([&] { return catalogue.check(*server) == MANY; }));
  EXPECT_FALSE(read_file(server->scripts_dir() / ".installed.json").value_or("").contains("incoming"));
}

TEST(FullLibraryFolder, ASynchronisationThatFindsNoRoomSaysSoInItsErrorAndItsLog) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount a file system for the library";
  NumberedCatalogue catalogue(3);
  bool mounted = false;
  TestServer server({{"KORVANE_SCRIPTS_URL", catalogue.publish(1)}}, [&](TestServer& server) {
    fs::create_directories(server.scripts_dir());
    mounted = mount("library", server.scripts_dir().c_str(), "tmpfs", 0, "size=64k") == 0;
    server.data().write(server.scripts_dir() / "mine.js", "");
  });
  ASSERT_TRUE(mounted) << std::strerror(errno);
  const ScopeExit unmount([&] {
    server.stop();
    umount2(server.scripts_dir().c_str(), MNT_DETACH);
  });
  {
    std::ofstream filler(server.scripts_dir() / "filler");
    while (filler << std::string(4096, ' ') << std::flush) {
    }
  }

  TestClient client(server.address());
  client.send("sync_scripts");
  const Json done = client.await("script_sync", [](auto& event) { return event["status"] != "started"; });
  EXPECT_EQ(done["failed"], 3);
  ASSERT_THAT(to_string(done["error"]), HasSubstr("No space left on device"));
  EXPECT_TRUE(server.logs(fmt::format("scripts: sync failed for s0.js, s1.js, s2.js: {}", done["error"].as_string())));
  EXPECT_TRUE(server.logs("scripts: sync done (0 new, 0 updated, 0 kept, 3 failed)"));
}

TEST_F(Library, InstallsFromAddressesThatDoNotAnswerSideBySideAndAnswersTheClientMeanwhile) {
  web.serve("c.js", script_of("3"));
  const std::vector<std::string> held = {web.url("held/a.js"), web.url("held/b.js"), web.url("held/c.js")};
  client.send("install_scripts",
              fmt::format(R"("id":7,"urls":["{}"],"overwrite_modified":false)", fmt::join(held, R"(",")")));
  const auto asked = [&] {
    return std::ranges::count_if(split(web.requests(), '\n'), [](auto line) { return line.contains(" /held/"); });
  };
  EXPECT_TRUE(eventually([&] { return asked() == 3; }));
  EXPECT_EQ(client.request("script_usage")["usage"], "[]"_json);
  EXPECT_EQ(client.request("delete_scripts", R"("file_names":["b.js"])")["affected"], R"(["b.js"])"_json);

  web.serve("released", "");
  const Json done = client.await("script_op_result", [](auto& reply) { return reply["id"] == 7; });
  EXPECT_EQ(done["affected"], R"(["a.js","b.js","c.js"])"_json);
  EXPECT_TRUE(lists("c.js", "origin_url", held[2]));
}

/// The most downloads that the server runs at once to one site.
constexpr std::size_t SITE_DOWNLOADS = 16;

/// How often the web server was asked for this path. Its threads may write their lines into one another, so a request
/// is counted by its path alone.
std::size_t asked(const WebServer& web, std::string_view path, std::string_view requests = {}) {
  const std::string all = requests.empty() ? web.requests() : std::string(requests);
  const std::string line = fmt::format("GET /{}", path);
  std::size_t count = 0;
  for (std::size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++count;
  return count;
}

/// Addresses of this server, of scripts that it publishes, each behind `way`.
std::vector<std::string> published(const WebServer& web, std::string_view way, std::size_t count,
                                   std::string_view prefix = "h") {
  std::vector<std::string> urls;
  for (std::size_t number = 0; number < count; ++number) {
    const std::string name = fmt::format("{}{}.js", prefix, number);
    web.serve(name, script_of("2"));
    urls.push_back(web.url(fmt::format("{}{}", way, name)));
  }
  return urls;
}

std::string install_fields(const std::vector<std::string>& urls) {
  return fmt::format(R"("urls":["{}"],"overwrite_modified":true)", fmt::join(urls, R"(",")"));
}

TEST_F(Library, InstallsOfManyClientsShareTheirDownloadsTakeNoThreadsAndEachIsAnswered) {
  constexpr int CLIENTS = 10;
  constexpr int INSTALLS = 5;
  const std::vector<std::string> held = published(web, "held/", SITE_DOWNLOADS);
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int number = 0; number <= CLIENTS; ++number) clients.push_back(std::make_unique<TestClient>(server.address()));
  const std::size_t threads = server.thread_names().size();

  for (int number = 0; number < CLIENTS; ++number) {
    for (int install = 0; install < INSTALLS; ++install) {
      clients[number]->send("install_scripts", fmt::format(R"("id":{},{})", 1000 + install, install_fields(held)));
    }
    clients[number]->request("script_usage");  // They have been handled, and the client is answered meanwhile.
  }
  ASSERT_TRUE(eventually([&] { return asked(web, "held/") == SITE_DOWNLOADS; }));
  // One more client queues its install behind the others', for the site's first free turn.
  web.serve("c.js", script_of("3"));
  clients.back()->send("install_scripts", fmt::format(R"("id":999,{})", install_fields({web.url("c.js")})));
  clients.back()->request("script_usage");
  const std::multiset<std::string> names = server.thread_names();
  EXPECT_EQ(names.size(), threads);
  EXPECT_EQ(names.count("downloads"), 1);
  EXPECT_EQ(TestClient(server.address()).request("script_usage")["usage"], "[]"_json);

  web.serve("released", "");
  EXPECT_EQ(clients.back()->await("script_op_result")["affected"], R"(["c.js"])"_json);
  for (int number = 0; number < CLIENTS; ++number) {
    std::set<std::int64_t> answered;
    for (int install = 0; install < INSTALLS; ++install) {
      const Json done = clients[number]->await("script_op_result");
      answered.insert(done["id"].as_int());
      EXPECT_EQ(done["affected"].size(), SITE_DOWNLOADS);
    }
    EXPECT_EQ(answered, (std::set<std::int64_t>{1000, 1001, 1002, 1003, 1004}));
  }
  EXPECT_EQ(server.thread_names().size(), threads);
  // Every installation that asked while they were held shared the same downloads.
  EXPECT_EQ(asked(web, "held/"), SITE_DOWNLOADS);
  EXPECT_EQ(asked(web, "c.js"), 1);
  EXPECT_FALSE(text_of(".installed.json").contains("incoming"));
}

TEST_F(Library, ASiteThatDoesNotAnswerHoldsUpNoOtherSite) {
  for (const std::string_view way : {"held/", "drip/"}) {
    SCOPED_TRACE(way);
    const WebServer stuck;
    TestClient first(server.address());
    first.send("install_scripts", R"("id":1,)" + install_fields(published(stuck, way, SITE_DOWNLOADS)));
    ASSERT_TRUE(eventually([&] { return asked(stuck, way) == SITE_DOWNLOADS; }));

    const std::string name = fmt::format("other{}.js", way.front());
    const auto start = Clock::now();
    const Json installed = client.request("install_scripts", install_fields({web.serve(name, script_of("4"))}));
    ASSERT_EQ(installed["affected"].size(), 1);
    EXPECT_EQ(installed["affected"][0], name);
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(import_url(web.serve("imported.js", script_of("5")))["affected"], R"(["imported.js"])"_json);
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(client.request("online_scripts", R"("refresh":true)")["scripts"].size(), 2);
    EXPECT_LT(Clock::now() - start, 3s);
    stuck.serve("released", "");
  }
}

TEST_F(Library, SitesThatSendAnEndlessBodyInBytesHoldUpNoOtherSiteAndEndInTheirTime) {
  constexpr int IMPORTS = 10;
  // As many as the room holds whole at once, 16 MiB each beside the first bytes of all: none waits for room, whose
  // time would not run, and each ends within its 30 s.
  constexpr std::size_t FLOODS = SITE_DOWNLOADS - 1;
  const WebServer dripping;
  std::vector<std::string> drips;
  for (std::size_t number = 0; number < FLOODS; ++number)
    drips.push_back(dripping.url(fmt::format("flood/{}.js", number)));
  const auto start = Clock::now();
  TestClient first(server.address());
  first.send("install_scripts", R"("id":1,)" + install_fields(drips));
  ASSERT_TRUE(eventually([&] { return asked(dripping, "flood/") == FLOODS; }));

  for (int import = 0; import < IMPORTS; ++import) {
    const std::string name = fmt::format("imported{}.js", import);
    const auto asked_at = Clock::now();
    EXPECT_EQ(import_url(web.serve(name, script_of("5")))["affected"][0], name);
    EXPECT_LT(Clock::now() - asked_at, SLOWER * 1s) << import;
  }
  const Json failed = first.await("script_op_result");
  EXPECT_LT(Clock::now() - start, 30s + SLOWER * 2s);
  EXPECT_EQ(failed["affected"], "[]"_json);
  ASSERT_EQ(failed["failed"].size(), FLOODS);
  // Each fails at its time limit, or at the largest size of a download if it came faster than that.
  for (const Json& reason : failed["failed"].as_array()) {
    EXPECT_THAT(reason.as_string(),
                testing::AnyOf(HasSubstr(": Timeout was reached"), HasSubstr(": the answer is larger than 16 MiB")));
  }
}

TEST_F(Library, AShutdownEndsTheProcessWhateverIsDownloadingAndTheNextStartFindsTheLedgerTrue) {
  const WebServer stuck;
  for (const std::string& url : published(stuck, "held/", SITE_DOWNLOADS)) {
    client.send("install_scripts", R"("id":1,)" + install_fields({url}));
  }
  ASSERT_TRUE(eventually([&] { return asked(stuck, "held/") == SITE_DOWNLOADS; }));
  stuck.serve("i.js", script_of("8"));
  client.send("import_script_url", R"("id":2,"url":)" + json_string(stuck.url("held/i.js")));
  client.send("shutdown");
  const auto sent = Clock::now();
  ASSERT_TRUE(eventually([&] { return server.process().exit_status().has_value(); }));
  EXPECT_LT(Clock::now() - sent, 3s);

  std::set<std::string> files;
  for (const Path& file : list_folder(server.scripts_dir())) files.insert(file.filename());
  EXPECT_EQ(files, (std::set<std::string>{"a.js", "b.js", ".installed.json"}));
  EXPECT_FALSE(text_of(".installed.json").contains("incoming"));
  server.start();
  for (const char* name : {"a.js", "b.js"}) EXPECT_TRUE(lists(name, "modified", false));
  EXPECT_FALSE(server.console().contains("killed writer"));
  stuck.serve("released", "");
}

TEST_F(Library, AClientsFirstDownloadWaitsOneTurnOfASiteHoweverMuchAnotherClientQueued) {
  constexpr int QUEUED = 40;
  TestClient other(server.address());
  for (int install = 0; install < QUEUED; ++install) {
    const std::vector<std::string> urls = published(web, "late/1/", SITE_DOWNLOADS, fmt::format("q{}-", install));
    client.send("install_scripts", R"("id":1,)" + install_fields(urls));
  }
  client.request("script_usage");  // All are queued.
  ASSERT_TRUE(eventually([&] { return asked(web, "late/1/") == SITE_DOWNLOADS; }));

  const auto start = Clock::now();
  EXPECT_EQ(other.request("install_scripts", install_fields({web.serve("c.js", script_of("3"))}))["affected"],
            R"(["c.js"])"_json);
  // The other client's queue takes 40 s.
  EXPECT_LT(Clock::now() - start, SLOWER * 3s);
  // It came within the first turns that the site had free, for it is the other client's turn.
  const std::string requests = web.requests();
  EXPECT_LE(asked(web, "late/1/", std::string_view(requests).substr(0, requests.find("GET /c.js"))),
            2 * SITE_DOWNLOADS);
}

TEST_F(Library, AnAddressIsDownloadedOnceForEveryoneWhoAsksForItMeanwhile) {
  web.serve("same.js", script_of("6"));
  const std::vector<std::string> again(SITE_DOWNLOADS, web.url("late/0.5/same.js"));
  const Json once = client.request("install_scripts", install_fields(again));
  EXPECT_EQ(once["affected"], R"(["same.js"])"_json);
  EXPECT_EQ(once["failed"], "[]"_json);
  EXPECT_EQ(asked(web, "late/0.5/same.js"), 1);

  const WebServer held;
  held.serve("shared.js", script_of("7"));
  std::vector<std::unique_ptr<TestClient>> clients;
  for (std::size_t number = 0; number < SITE_DOWNLOADS; ++number) {
    clients.push_back(std::make_unique<TestClient>(server.address()));
    clients.back()->send("install_scripts", R"("id":1,)" + install_fields({held.url("held/shared.js")}));
    clients.back()->request("script_usage");
  }
  ASSERT_TRUE(eventually([&] { return asked(held, "held/shared.js") == 1; }));
  held.serve("released", "");
  for (auto& each : clients) EXPECT_EQ(each->await("script_op_result")["affected"], R"(["shared.js"])"_json);
  EXPECT_EQ(asked(held, "held/shared.js"), 1);
  EXPECT_TRUE(lists("shared.js", "origin_url", held.url("held/shared.js")));
}

constexpr int DOWNLOADS = 16;

TEST(RefusedThreads, DownloadsThatFindTheirThreadsRefusedFailInTheReplyAndStartThemOnceTheyMay) {
  std::string reason;
  const std::optional<PidsCgroup> cgroup = PidsCgroup::make(reason);
  if (!cgroup) GTEST_SKIP() << reason;
  NumberedCatalogue catalogue(DOWNLOADS);
  catalogue.publish(1);
  // Held, the catalogue's fetch keeps its thread through the start of both servers.
  const Environment environment{{"KORVANE_SCRIPTS_URL", catalogue.web.url("held/script_list.xml")}};
  const auto with_mine = [](TestServer& server) { server.data().write(server.scripts_dir() / "mine.js", ""); };
  // The library's thread, which looks at what is asked for and writes what came, and the one that downloads.
  constexpr std::size_t THREADS = 2;

  // What a server starts with, and what a client's session takes.
  std::size_t started = 0;
  std::size_t session = 0;
  {
    TestServer reference(environment, with_mine);
    // A thread takes its name once it runs.
    ASSERT_TRUE(eventually([&] {
      const std::multiset<std::string> names = reference.thread_names();
      return names.contains("downloads") && names.contains("library-writes") && names.contains("catalogue");
    })) << "the downloads' threads start with the server";
    started = reference.thread_names().size();
    const TestClient client(reference.address());
    session = reference.thread_names().size() - started;
  }

  // From its first instruction on, the server has room for every thread but the downloads'.
  ASSERT_TRUE(cgroup->limit(started - THREADS));
  TestServer server(environment, [&](TestServer& server) {
    with_mine(server);
    const Path shell =
        server.data().write("in_cgroup.sh", fmt::format("#!/bin/sh\necho $$ >'{}'\nexec '{}' \"$@\"\n",
                                                        cgroup->processes_file(), TestServer::program().string()));
    fs::permissions(shell, fs::perms::owner_exec, fs::perm_options::add);
    server.executable() = shell;
  });
  EXPECT_TRUE(server.logs("scripts: the downloads cannot start: the system would start no thread: "));
  EXPECT_EQ(cgroup->tasks(), started - THREADS);
  ASSERT_TRUE(eventually([&] { return server.thread_names().contains("catalogue"); }));
  catalogue.web.serve("released", "");
  ASSERT_TRUE(eventually([&] { return !server.thread_names().contains("catalogue"); }));
  ASSERT_TRUE(cgroup->limit(cgroup->tasks() + session));
  TestClient client(server.address());
  ASSERT_TRUE(cgroup->limit(cgroup->tasks()));  // No thread can start.

  std::vector<std::string> urls;
  urls.reserve(DOWNLOADS);
  for (int number = 0; number < DOWNLOADS; ++number) urls.push_back(catalogue.web.url(NumberedCatalogue::name(number)));
  const std::string fields = fmt::format(R"("urls":["{}"],"overwrite_modified":false)", fmt::join(urls, R"(",")"));
  const Json refused = client.request("install_scripts", fields);
  EXPECT_EQ(refused["error"], nullptr);
  EXPECT_EQ(refused["affected"], "[]"_json);
  ASSERT_EQ(refused["failed"].size(), DOWNLOADS);
  EXPECT_EQ(refused["failed"][0],
            "s0.js: not downloaded: the system would start no thread: Resource temporarily unavailable");
  EXPECT_EQ(client.request("import_script_url", R"("url":)" + json_string(urls[0]))["error"],
            "s0.js: not downloaded: the system would start no thread: Resource temporarily unavailable");
  EXPECT_FALSE(fs::exists(server.scripts_dir() / "s0.js"));
  EXPECT_FALSE(fs::exists(server.scripts_dir() / ".installed.json"));

  // With room for one of the two, the next command starts it, and still fails.
  ASSERT_TRUE(cgroup->limit(cgroup->tasks() + 1));
  EXPECT_EQ(client.request("install_scripts", fields)["failed"].size(), DOWNLOADS);

  ASSERT_TRUE(cgroup->limit(std::nullopt));
  const Json installed = client.request("install_scripts", fields);
  EXPECT_EQ(installed["affected"].size(), DOWNLOADS);
  EXPECT_EQ(installed["failed"], "[]"_json);
  const std::multiset<std::string> names = server.thread_names();
  EXPECT_EQ(names.count("downloads"), 1);
  EXPECT_EQ(names.count("library-writes"), 1);
  EXPECT_TRUE(lists(server, "s15.js", "origin_url", urls.back()));
  EXPECT_FALSE(read_file(server.scripts_dir() / ".installed.json").value_or("").contains("incoming"));
  std::vector<Path> records = list_folder(server.data() / "logs");
  std::erase_if(records, [](const Path& path) { return path.extension() != ".crash"; });
  EXPECT_THAT(records, testing::IsEmpty());
}

TEST_F(Library, TwoInstallsOfANameKilledBetweenTheSecondsLedgerWriteAndItsRenameLeaveItUnmodified) {
  web.serve("first/a.js", script_of("first"));
  web.serve("second/a.js", script_of("second"));
  web.serve("c.js", script_of("3"));
  // The second is downloaded first. The first is put in place while its installation waits for another script.
  const std::string first = web.url("late/1.5/first/a.js");
  client.send("install_scripts",
              fmt::format(R"("id":2,"urls":["{}"],"overwrite_modified":false)", web.url("held/second/a.js")));
  client.send("install_scripts",
              fmt::format(R"("id":1,"urls":["{}","{}"],"overwrite_modified":false)", first, web.url("late/60/c.js")));
  ASSERT_TRUE(eventually([&] { return text_of("a.js") == script_of("first"); }));

  std::string reason;
  const std::unique_ptr<OpenGate> gate = OpenGate::make(server.scripts_dir(), reason);
  if (!gate) GTEST_SKIP() << reason;
  gate->hold("a.js.part");
  web.serve("released", "");
  ASSERT_EQ(gate->wait_for_held(), "a.js.part");
  EXPECT_THAT(text_of(".installed.json"), HasSubstr("second/a.js"));
  server.stop();
  gate->release();

  server.start();
  EXPECT_EQ(text_of("a.js"), script_of("first"));
  EXPECT_TRUE(lists("a.js", "origin_url", first));
  EXPECT_TRUE(lists("a.js", "modified", false));
}

TEST_F(Library, ADraftThatAKillCutShortIsRemovedAtTheNextStartBesideTheUsersEditOfItsScript) {
  std::string reason;
  const std::unique_ptr<OpenGate> gate = OpenGate::make(server.scripts_dir(), reason);
  if (!gate) GTEST_SKIP() << reason;
  publish("2");
  gate->hold(".js.part");
  client.send("sync_scripts");
  const std::optional<std::string> draft = gate->wait_for_held();  // Made, and nothing written to it yet.
  ASSERT_TRUE(draft);
  server.stop();
  gate->release();
  const std::string script = draft->substr(0, draft->size() - std::string_view(".part").size());
  write(script, script_of("1.9") + "// mine\n");

  server.start();
  EXPECT_TRUE(server.logs("library: removed 1 draft(s) that a killed writer left"));
  EXPECT_EQ(text_of(script), script_of("1.9") + "// mine\n");
  EXPECT_TRUE(lists(script, "modified", true));
  std::vector<Path> left = list_folder(server.scripts_dir());
  std::erase_if(left, [](const Path& file) { return file.extension() == ".json"; });
  EXPECT_THAT(left, testing::UnorderedElementsAre(server.scripts_dir() / "a.js", server.scripts_dir() / "b.js"));
}

TEST_F(Library, ASynchronisationKeepsAnEditMadeAfterItsCheckUpToTheMomentOfTheRename) {
  std::string reason;
  const std::unique_ptr<OpenGate> gate = OpenGate::make(server.scripts_dir(), reason);
  if (!gate) GTEST_SKIP() << reason;
  publish("1.10");
  client.drain();
  gate->hold(".js.part");
  client.send("sync_scripts");
  ASSERT_TRUE(gate->wait_for_held());  // The first draft, once the ledger names what is coming.
  EXPECT_THAT(text_of(".installed.json"), HasSubstr("incoming"));
  for (const char* name : {"a.js", "b.js"}) {
    std::ofstream(server.scripts_dir() / name, std::ios::app) << "// mine\n";
  }
  gate->release();
  EXPECT_EQ(
      client.await("script_sync", [](auto& event) { return event["status"] == "done"; }),
      R"({"type":"script_sync","status":"done","downloaded":0,"updated":0,"skipped":2,"failed":0,"error":null})"_json);
  for (const char* name : {"a.js", "b.js"}) {
    EXPECT_EQ(text_of(name), script_of("1.9") + "// mine\n");
    EXPECT_TRUE(lists(name, "modified", true));
  }
  EXPECT_FALSE(text_of(".installed.json").contains("incoming"));
}

TEST(OpenedLibrary, ProgramsThatOpenScriptsToWriteAndCloseThemUnwrittenLeaveNoCopyOfACatalogueVersion) {
  constexpr int SCRIPTS = 400;
  NumberedCatalogue catalogue(SCRIPTS);
  TestServer server({{"KORVANE_SCRIPTS_URL", catalogue.publish(1)}});
  ASSERT_TRUE(server.logs(fmt::format("scripts: sync done ({} new", SCRIPTS)));
  std::atomic<bool> over = false;
  std::vector<std::jthread> programs;
  for (int program = 0; program < 4; ++program) {
    programs.emplace_back([&, program] {
      for (int round = 0; !over; ++round) {
        const int number = (round * 7 + program * 101) % SCRIPTS;
        const int descriptor =
            open((server.scripts_dir() / NumberedCatalogue::name(number)).c_str(), O_WRONLY | O_CLOEXEC);
        if (descriptor >= 0) close(descriptor);
      }
    });
  }
  TestClient client(server.address());
  for (int sync = 0; sync < 3; ++sync) {
    catalogue.publish(catalogue.version() + 1);
    client.send("sync_scripts");
    const Json done = client.await("script_sync", [](auto& event) { return event["status"] != "started"; });
    EXPECT_EQ(done["updated"].as_int() + done["failed"].as_int(), SCRIPTS);
    EXPECT_EQ(done["skipped"], 0);
  }
  over = true;
  programs.clear();
  std::vector<std::string> others;
  for (const Path& file : list_folder(server.scripts_dir())) {
    const std::string name = file.filename();
    if (file.extension() == ".json") continue;
    const int number = std::atoi(name.c_str() + 1);
    if (name != NumberedCatalogue::name(number) || number >= SCRIPTS) others.push_back(name);
  }
  EXPECT_THAT(others, testing::IsEmpty());
}

}  // namespace
}  // namespace korvane
