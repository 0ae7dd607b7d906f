// What a workspace's save, export, load and capture answer where one of their allocations fails: each is answered,
// and says what happened. A failed save or export gives its reason and leaves the old file whole, with no draft beside
// it; one that replaced the file says so. Each N is a fresh server whose Nth allocation on the job's thread, counted
// from the command, fails.
#include "core/files.h"
#include "core/list_folder.h"
#include "core/panic.h"
#include "support/failing_allocations.h"
#include "support/server_test.h"

namespace korvane {
namespace {

using testing::IsEmpty;

/// What the file held before, which a failure must leave whole.
constexpr std::string_view OLD = "the old version";
constexpr std::string_view CSV_OPTIONS = R"("options":{"source":"samples","channels":[0,1],"separator":","})";

std::string path_field(const Path& path) { return R"("path":)" + json_string(path.string()); }

bool has_ended(const Json& message) { return message["state"] == "done" || message["state"] == "error"; }

/// The `io_done` of that operation; none, which fails the test, where it never came.
std::optional<Json> io_done(TestClient& client, std::string_view operation) {
  try {
    return client.await("io_done", [&](const Json& message) { return message["op"] == operation; });
  } catch (const Panic& none) {
    ADD_FAILURE() << "the " << operation << " was not answered: " << none.what();
    return std::nullopt;
  }
}

/// The answer to a command of that operation: its `io_done`, or the `error` that failed it. None, which fails the test,
/// where neither came.
std::optional<Json> answer(TestClient& client, std::string_view operation) {
  try {
    for (;;) {
      Json message = client.next();
      if (message["type"] == "error" || (message["type"] == "io_done" && message["op"] == operation)) return message;
    }
  } catch (const Panic& none) {
    ADD_FAILURE() << "the " << operation << " was not answered: " << none.what();
    return std::nullopt;
  }
}

/// The names that something left beside `file`, beginning as its own does.
std::vector<std::string> beside(const Path& file) {
  std::vector<std::string> names;
  for (const Path& entry : list_folder(file.parent_path())) {
    if (entry != file && entry.filename().string().starts_with(file.filename().string())) {
      names.push_back(entry.filename());
    }
  }
  return names;
}

/// A workspace saved once without failures, with a capture that was stopped as it sampled.
Path saved_workspace(const TempDir& folder) {
  TestServer server;
  TestClient client(server.address());
  client.open("rv60");
  client.send("start_capture", R"("samples":20000)");
  client.await_state("sampling");
  client.send("stop_capture");
  client.await("state", has_ended);
  const Path saved = folder / "saved.korv";
  client.send("save_workspace", path_field(saved));
  EXPECT_EQ((*io_done(client, "save"))["error"], nullptr);
  return saved;
}

/// A fresh server whose allocations on `threads` count from `arm`, and whose Nth fails.
struct Failing {
  explicit Failing(std::string_view threads)
      : allocations(folder / "record"),
        server(allocations.environment(threads), [](TestServer& server) { server.fails_on_panics() = false; }) {}

  TempDir folder;
  NthAllocation allocations;
  TestServer server;
};

/// One run of a job on a fresh server, its allocations counted from the job's command: what the server counted.
using Job = std::function<SweepRecord(std::int64_t target)>;

/// Counts the job's allocations without failures, then fails each of `span` of them, at its end where `at_end` and
/// else at its beginning, and the few beyond as the count varies a little.
void fail_each(const Job& job, std::int64_t span, bool at_end) {
  const std::int64_t count = job(0).count;
  const std::int64_t first = at_end ? std::max<std::int64_t>(1, count - span) : 1;
  for (std::int64_t target = first; target <= first + span + 3; ++target) {
    SCOPED_TRACE(fmt::format("N = {} of {}", target, count));
    const bool reached = job(target).failed != 0;
    EXPECT_TRUE(reached || target > first) << "the job counts fewer allocations than it did";
    if (!reached) return;
  }
}

/// Loads the workspace in a client of a fresh server, and writes the old version where the job will write.
struct Loaded : Failing {
  Loaded(std::string_view threads, const Path& workspace, std::string_view name)
      : Failing(threads), client(server.address()), written(server.data() / name) {
    client.frames().patience = 5s;
    client.send("load_workspace", path_field(workspace));
    EXPECT_EQ((*io_done(client, "load"))["error"], nullptr);
    server.data().write(this->written, OLD);
  }

  /// Checks what the job's `io_done` says against the file.
  void judge(const std::optional<Json>& done) {
    if (!done) return;
    const Json& error = (*done)["error"];
    if (error.is_null()) {
      EXPECT_NE(read_file(written).value_or(""), OLD) << "the job said that it wrote the file";
    } else {
      EXPECT_TRUE(error.is_string() && !error.as_string().empty()) << to_string(*done);
      const std::string now = read_file(written).value_or("(none)");
      EXPECT_TRUE(now == OLD) << "the job failed, but the file holds " << now.size()
                              << " other bytes: " << to_string(*done);
    }
    EXPECT_THAT(beside(written), IsEmpty());
    EXPECT_EQ(server.process().exit_status(), std::nullopt);
  }

  TestClient client;
  const Path written;
};

class AllocationOutcomes : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<TempDir>();
    workspace = saved_workspace(*folder);
  }
  static void TearDownTestSuite() { folder.reset(); }

  static inline std::unique_ptr<TempDir> folder;
  static inline Path workspace;
};

// The last of a save's allocations come once the file is replaced: each that fails leaves the save a success.
TEST_F(AllocationOutcomes, ASaveSaysWhetherItReplacedTheFile) {
  fail_each(
      [](std::int64_t target) {
        Loaded loaded("save", workspace, "out.korv");
        loaded.allocations.arm(target);
        loaded.client.send("save_workspace", path_field(loaded.written));
        const std::optional<Json> done = io_done(loaded.client, "save");
        const SweepRecord counted = loaded.allocations.read();
        loaded.judge(done);
        // A file that it says it saved loads.
        if (done && (*done)["error"].is_null()) {
          TestClient reader(loaded.server.address());
          reader.send("load_workspace", path_field(loaded.written));
          EXPECT_EQ((*io_done(reader, "load"))["error"], nullptr);
        }
        return counted;
      },
      40, true);
}

TEST_F(AllocationOutcomes, AnExportSaysWhetherItReplacedTheFile) {
  fail_each(
      [](std::int64_t target) {
        Loaded loaded("job", workspace, "out.csv");
        loaded.allocations.arm(target);
        loaded.client.send("export_csv", path_field(loaded.written) + "," + std::string(CSV_OPTIONS));
        const std::optional<Json> done = io_done(loaded.client, "export");
        const SweepRecord counted = loaded.allocations.read();
        loaded.judge(done);
        return counted;
      },
      40, true);
}

// Every allocation of a load, which reads the samples on helper threads, fails in turn.
TEST_F(AllocationOutcomes, ALoadIsAnswered) {
  fail_each(
      [](std::int64_t target) {
        Failing failing("job");
        TestClient client(failing.server.address());
        client.frames().patience = 5s;
        failing.allocations.arm(target);
        client.send("load_workspace", path_field(workspace));
        const std::optional<Json> done = io_done(client, "load");
        if (done && !(*done)["error"].is_null()) {
          EXPECT_TRUE((*done)["error"].is_string()) << to_string(*done);
        }
        return failing.allocations.read();
      },
      1000, false);
}

// The session's last allocations as it takes in a load, which moves its client to the new workspace and starts the
// load: each that fails leaves the load answered, and the client hears the answer to its next command.
TEST_F(AllocationOutcomes, ALoadThatTheSessionFindsNoMemoryForIsAnsweredAndSoIsWhatFollows) {
  fail_each(
      [](std::int64_t target) {
        Failing failing("session");
        TestClient client(failing.server.address());
        client.frames().patience = 5s;
        client.open("rv60");
        failing.allocations.arm(target);
        client.send("load_workspace", path_field(workspace));
        const std::optional<Json> loaded = answer(client, "load");
        const SweepRecord counted = failing.allocations.read();
        failing.allocations.disarm();
        if (!loaded) return counted;
        client.send("export_csv", path_field(failing.server.data() / "out.csv") + "," + std::string(CSV_OPTIONS));
        std::ignore = answer(client, "export");
        EXPECT_EQ(failing.server.process().exit_status(), std::nullopt);
        return counted;
      },
      60, true);
}

// A capture's start, on a pooled thread, and its relay, which tells its clients how it goes and how it ends.
TEST_F(AllocationOutcomes, ACaptureTellsItsEnd) {
  for (const auto& [threads, span] : {std::pair{"job", 150}, std::pair{"relay", 3}}) {
    SCOPED_TRACE(threads);
    fail_each(
        [threads](std::int64_t target) {
          Failing failing(threads);
          TestClient client(failing.server.address());
          client.frames().patience = 5s;
          client.open("rv60");
          failing.allocations.arm(target);
          client.send("start_capture", R"("samples":20000)");
          try {
            const Json state = client.await(
                "state", [](const Json& message) { return message["state"] == "sampling" || has_ended(message); });
            if (state["state"] == "sampling") client.send("stop_capture");
            const Json ended = state["state"] == "sampling" ? client.await("state", has_ended) : state;
            if (ended["state"] != "done") {
              EXPECT_TRUE(ended["detail"].is_string() && !ended["detail"].as_string().empty()) << to_string(ended);
            }
          } catch (const Panic& none) {
            ADD_FAILURE() << "the capture's end was not told: " << none.what();
          }
          return failing.allocations.read();
        },
        span, false);
  }
}

}  // namespace
}  // namespace korvane
