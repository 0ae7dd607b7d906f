// The threads of the server that must last, when one of their allocations fails: each fails only the work at hand,
// and goes on with the next.
#include <functional>

#include <fmt/ranges.h>

#include "core/files.h"
#include "core/list_folder.h"
#include "core/panic.h"
#include "support/decoding.h"
#include "support/eventually.h"
#include "support/failing_allocations.h"
#include "support/frame_stream.h"
#include "support/idle_connections.h"
#include "support/server_test.h"
#include "support/web_server.h"

namespace korvane {
namespace {

/// How long a thread may take to do its work again after an allocation on it failed.
constexpr auto RECOVERY = 10s;
/// How long one try at the work may wait for what it brings about.
constexpr auto ONE_TRY = 4s;

/// Waits until `condition()` holds, for `patience` at most.
[[nodiscard]] bool within(Clock::duration patience, const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + patience;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

/// A server whose allocations fail on the threads of one name, when the test says.
struct Failing {
  explicit Failing(std::string_view thread) : failing(folder.path() / "fail"), server(failing.environment(thread)) {
    server.fails_on_panics() = false;
  }

  /// Imports a script of its own for each try, which takes the `downloads` and `library-writes` threads.
  bool import(int attempt) {
    const std::string url = web.serve(fmt::format("s{}.js", attempt), "/* <VERSION>1</VERSION> */");
    try {
      return TestClient(server.address()).request("import_script_url", R"("url":)" + json_string(url))["error"] ==
             nullptr;
    } catch (const Panic&) {
      return false;  // No answer came.
    }
  }

  /// Puts a script of its own into the scripts folder for each try, which the `chores` thread finds.
  bool find_script(int attempt) {
    const std::string name = fmt::format("found{}.js", attempt);
    server.data().write(server.scripts_dir() / name, "/* <VERSION>1</VERSION> */");
    return within(ONE_TRY, [&] {
      const Json scripts = TestClient(server.address()).greeting("scripts")["scripts"];
      return std::ranges::any_of(scripts.as_array(), [&](const Json& row) { return row["file_name"] == name; });
    });
  }

  /// Three connections of another account, which are refused: the first is logged at once, and the `refusals` thread
  /// logs the count of the others.
  bool refuse(int /*attempt*/) {
    const std::uint64_t before = refusals_in(server.console(), "another account");
    IdleConnections strangers(server.address().port, 3, false, true);
    const bool counted =
        within(ONE_TRY, [&] { return refusals_in(server.console(), "another account") == before + 3; });
    strangers.outcome();
    return counted;
  }

  TempDir folder;
  FailingAllocations failing;
  WebServer web;
  TestServer server;
};

/// Does the work once, for the try of that number: true when it was done.
using Work = std::function<bool(Failing&, int attempt)>;

/// Arms the failures, then tries the work until it is done once they have come, and that within `RECOVERY`.
void fails_and_goes_on(Failing& failing, const Work& work, int failures) {
  const auto armed = Clock::now();
  failing.failing.arm(failures);
  bool done = false;
  for (int attempt = 1; !done && Clock::now() < armed + RECOVERY; ++attempt) {
    done = work(failing, attempt) && failing.failing.have_failed();
  }
  EXPECT_TRUE(failing.failing.have_failed());
  EXPECT_TRUE(done) << "not done again within " << RECOVERY.count() << " s:\n" << failing.server.console();
  EXPECT_EQ(failing.server.process().exit_status(), std::nullopt);
}

bool greeted(Failing& failing, int /*attempt*/) { return is_greeted(failing.server.address()); }

TEST(LastingThreads, ThatFindNoMemoryOnceFailOnlyTheWorkAtHandAndGoOn) {
  struct Case {
    std::string_view thread;
    Work work;
    /// Whether the failed allocation is sure to raise a panic: the first of `chores` may be the C library's, which
    /// returns its failure.
    bool panics = true;
  };
  const Case cases[] = {
      {"downloads", &Failing::import},
      {"library-writes", &Failing::import},
      {"chores", &Failing::find_script, false},
      {"accept", greeted},
      {"handshakes", greeted},
      // The thread that waits for the next client, while none is served.
      {"session", greeted},
      // Last, since without root it ends the test.
      {"refusals", &Failing::refuse},
  };
  for (const auto& [thread, work, panics] : cases) {
    SCOPED_TRACE(thread);
    if (thread == "refusals" && !IdleConnections::can_be_another_account()) {
      GTEST_SKIP() << "only root can start a client as another account";
    }
    Failing failing(thread);
    fails_and_goes_on(failing, work, 1);
    if (!panics) continue;
    // Written once the crash record is, which may be after the work is done again.
    EXPECT_TRUE(failing.server.logs(fmt::format("thread '{}' panicked at ", thread))) << failing.server.console();
  }
}

/// Reporting the panic finds no memory either, nor the crash record, nor the line on the console.
TEST(LastingThreads, OutliveAllocationsThatFailAgainAndAgain) {
  for (const std::string_view thread : {"downloads", "library-writes"}) {
    for (const int failures : {4, 40}) {
      SCOPED_TRACE(fmt::format("{} failures on {}", failures, thread));
      Failing failing(thread);
      fails_and_goes_on(failing, &Failing::import, failures);
      EXPECT_TRUE(failing.server.logs(": out of memory)\n"));
    }
  }
}

/// Sends `text`, and returns the answer to it: the message that carries its id, also where its text was lost, or where
/// `unnamed` an error without one, as where no memory was found to name it. None where none came, or the connection
/// ended first.
std::optional<Json> answer_to(TestClient& client, std::string_view text, std::int64_t id, bool unnamed = false) {
  try {
    client.send_text(std::string(text));
    for (;;) {
      Json message = client.next();
      if (message["id"] == id || (unnamed && message["type"] == "error" && message["id"].is_null())) return message;
    }
  } catch (const Panic& none) {
    ADD_FAILURE() << none.what();
    return std::nullopt;
  }
}

/// A session whose allocations fail as it reads a message, or as it answers one, fails that message alone: it is
/// answered with the error "panicked" under its id, and the connection goes on with the next.
TEST(LastingThreads, ASessionThatFindsNoMemoryAnswersTheMessageAtHandAndKeepsItsConnection) {
  struct Case {
    std::string_view what;
    /// How much more the message holds than its command's fields, in a field of its own.
    std::size_t padding;
    int failures;
    /// Whether its answer may name no command, as where that too found no memory.
    bool unnamed;
  };
  const Case cases[] = {
      // Its first room taken as the connection waits for it, the rest as it comes.
      {"a message whose room finds none as it comes", std::size_t{64} << 10, 1, false},
      {"a message whose text finds none", 0, 1, false},
      // Its text, the report of the panic and the answer that names the command all find none.
      {"a message whose text finds none, nor its answer", 0, 40, true},
  };
  for (const auto& [what, padding, failures, unnamed] : cases) {
    SCOPED_TRACE(what);
    Failing failing("session");
    TestClient client(failing.server.address());
    failing.failing.arm(failures);
    const std::optional<Json> failed = answer_to(
        client, fmt::format(R"({{"type":"workspace_list","id":1,"padding":"{}"}})", std::string(padding, 'x')), 1,
        unnamed);
    if (!failed) {
      ADD_FAILURE() << "no answer:\n" << failing.server.console();
      continue;
    }
    EXPECT_EQ((*failed)["type"], "error") << to_string(*failed);
    EXPECT_EQ((*failed)["code"], "panicked") << to_string(*failed);
    EXPECT_FALSE((*failed)["message"].as_string().empty());
    // Once the failures are over, the same connection is answered.
    bool answered = false;
    const auto armed = Clock::now();
    for (std::int64_t id = 2; !answered && Clock::now() < armed + RECOVERY; ++id) {
      const std::optional<Json> answer =
          answer_to(client, fmt::format(R"({{"type":"workspace_list","id":{}}})", id), id, unnamed);
      if (!answer) break;
      answered = (*answer)["id"] == id && (*answer)["type"] != "error";
    }
    EXPECT_TRUE(failing.failing.have_failed());
    EXPECT_TRUE(answered) << failing.server.console();
    EXPECT_TRUE(failing.server.logs("thread 'session' panicked at ") || failing.server.logs(": out of memory)\n"));
  }
}

/// A handshake that finds no memory, at each of its allocations in turn, closes its connection and leaves no descriptor
/// of it open: the server holds as many as it did at rest.
TEST(LastingThreads, AHandshakeThatFindsNoMemoryLeavesNoDescriptorOpen) {
  const auto settled_files = [](const TestServer& server) {
    std::size_t last = server.open_files();
    for (int same = 0; same < 3;) {
      std::this_thread::sleep_for(40ms);
      const std::size_t now = server.open_files();
      same = now == last ? same + 1 : 0;
      last = now;
    }
    return last;
  };
  bool reached = true;
  for (std::int64_t target = 1; reached; ++target) {
    SCOPED_TRACE(fmt::format("the handshake's allocation {}", target));
    TempDir folder;
    const NthAllocation allocations(folder.path() / "sweep");
    TestServer server(allocations.environment("handshakes"));
    server.fails_on_panics() = false;
    const std::size_t at_rest = settled_files(server);
    allocations.arm(target);
    {
      FrameStream frames(server.address());
      frames.patience = ONE_TRY;
      // Answered or closed, as the failure falls.
      std::ignore = frames.shake_hands();
    }
    reached = allocations.read().failed != 0;
    allocations.disarm();
    EXPECT_TRUE(within(RECOVERY, [&] { return server.open_files() == at_rest; }))
        << server.open_files() << " descriptors open, " << at_rest << " at rest:\n"
        << server.console();
    EXPECT_TRUE(is_greeted(server.address()));
  }
}

/// Whether each crash record in the folder is whole, and no draft of one stays beside them: a report still under way
/// may hold one for a moment.
void expect_whole_crash_records(const Path& folder) {
  const auto drafts = [&] {
    std::vector<std::string> names;
    for (const Path& entry : list_folder(folder)) {
      if (entry.extension() == ".tmp") names.push_back(entry.filename());
    }
    return names;
  };
  EXPECT_TRUE(eventually([&] { return drafts().empty(); })) << fmt::format("left: {}", fmt::join(drafts(), ", "));
  for (const Path& entry : list_folder(folder)) {
    if (entry.extension() != ".crash") continue;
    const std::string record = read_file(entry).value_or("");
    EXPECT_TRUE(record.starts_with("Korvane server ") && record.contains("\nwhat: panicked in thread '") &&
                record.ends_with("\n"))
        << entry.filename().string() << " is not whole:\n"
        << record;
  }
}

/// A panic whose report finds no memory in turn, wherever that falls in it, ends neither the process nor its thread:
/// the record of the crash is written whole or not at all, and what lets go of its draft, or of a connection's stream,
/// takes no memory. Each try fails an allocation, lets so many pass as the panic begins to be reported, and then fails
/// the next 20.
TEST(LastingThreads, ReportAPanicWhoseReportFindsNoMemoryAndGoOn) {
  constexpr int MOST_PASSING = 300;
  for (const std::string_view thread : {"accept", "handshakes"}) {
    SCOPED_TRACE(thread);
    Failing failing(thread);
    failing.server.fails_on_crashes() = false;
    for (int passing = 0; passing <= MOST_PASSING; ++passing) {
      failing.failing.arm_runs({1, passing, 20});
      const auto armed = Clock::now();
      bool greeted = false;
      // Connections, until one is greeted once the failures have begun.
      while (!greeted && Clock::now() < armed + RECOVERY && !failing.server.process().exit_status()) {
        const bool began = failing.failing.have_failed();
        greeted = is_greeted(failing.server.address()) && began;
      }
      if (const std::optional<int> status = failing.server.process().exit_status()) {
        ADD_FAILURE() << fmt::format("the server ended with status {} after {} passed:\n{}", *status, passing,
                                     failing.server.console());
        break;
      }
      if (!greeted) {
        ADD_FAILURE() << fmt::format("no client was greeted after {} passed:\n{}", passing, failing.server.console());
        break;
      }
    }
    expect_whole_crash_records(failing.server.data() / "logs");
  }
}

/// A decoder whose thread finds no memory goes on: a pass that panicked is told to its clients, and a later capture
/// decodes whole.
TEST(LastingThreads, ADecoderThatFindsNoMemoryOnceDecodesTheNextCapture) {
  constexpr std::string_view CAPTURE = R"("samples":1000000,"sample_rate":100000000)";
  for (const bool during_a_pass : {false, true}) {
    SCOPED_TRACE(during_a_pass ? "during a pass" : "while it waits for a capture");
    Failing failing("decoder");
    install_example_script(failing.server, "uart.js");
    TestClient client(failing.server.address());
    const std::int64_t workspace_id = client.open("rv60")["workspace_id"].as_int();
    add_decoder(client, "uart.js", {{"line", "0"}, {"baud", "1000000"}});
    if (during_a_pass) {
      client.send("start_capture", CAPTURE);
      client.await("decode_progress", [](const Json& report) { return report["done"] == false; });
    }
    // Captures until one decodes whole, each within its try: the first during a pass is the capture under way.
    const auto decoded = [&](Failing&, int attempt) {
      if (!during_a_pass || attempt > 1) client.capture(CAPTURE);
      return within(ONE_TRY, [&] { return decoded_bytes(client, 1).starts_with("Hello from Korvane!"); });
    };
    fails_and_goes_on(failing, decoded, 1);
    // Waiting, it has no pass to fail. A client that attaches reads the workspace's log, which the flood of a live
    // capture's events may have taken from this one.
    if (during_a_pass) {
      TestClient other(failing.server.address());
      other.attach(workspace_id);
      const Json lines = other.snapshot("log_history")["lines"];
      EXPECT_TRUE(std::ranges::any_of(lines.as_array(), [](const Json& line) {
        return line.as_string().contains("[error] run failed: ");
      })) << to_string(lines);
    }
    EXPECT_TRUE(failing.server.logs("thread 'decoder' panicked at ")) << failing.server.console();
  }
}

/// A new script thread whose first allocation fails, as it begins its first run, fails that run at once and with its
/// reason: here the reading of the settings that `add_decoder` waits for. The next run goes through.
TEST(LastingThreads, AScriptThreadThatFindsNoMemoryAsItBeginsFailsItsRunAtOnce) {
  constexpr std::string_view SETTINGS = R"("file_name":"uart.js","values":[{"id":"line","value":"0"}])";
  Failing failing("script");
  install_example_script(failing.server, "uart.js");
  TestClient client(failing.server.address());
  client.open("rv60");
  failing.failing.arm();
  const Json refused = client.request("add_decoder", SETTINGS);
  EXPECT_TRUE(failing.failing.have_failed());
  EXPECT_TRUE(refused["error"].is_string() && refused["error"].as_string().contains("panicked")) << to_string(refused);
  EXPECT_EQ(client.request("add_decoder", SETTINGS)["error"], nullptr);
  EXPECT_EQ(failing.server.process().exit_status(), std::nullopt);
}

}  // namespace
}  // namespace korvane
