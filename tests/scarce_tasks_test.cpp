// The server where the system allows the process few tasks, threads included.
#include "core/files.h"
#include "core/list_folder.h"
#include "support/decoding.h"
#include "support/eventually.h"
#include "support/pids_cgroup.h"
#include "support/server_test.h"

namespace korvane {
namespace {

using testing::ContainsRegex;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

const Settings UART = {{"line", "0"}, {"baud", "1000000"}};
/// How long a start may take to serve or to end, where it cannot have all the threads it would start.
constexpr auto START_PATIENCE = 15s;

std::optional<PidsCgroup> cgroup_of(std::uint64_t tasks, std::string& reason) {
  std::optional<PidsCgroup> cgroup = PidsCgroup::make(reason);
  if (cgroup && !cgroup->limit(tasks)) reason = "the cgroup takes no limit";
  return cgroup;
}

/// Moves itself into the cgroup, then becomes the server, so that the server is in there from its first instruction.
Path write_entry(const TempDir& folder, const PidsCgroup& cgroup) {
  const Path shell = folder.write("in_cgroup.sh", fmt::format("#!/bin/sh\necho $$ >'{}'\nexec '{}' \"$@\"\n",
                                                              cgroup.processes_file(), TestServer::program().string()));
  fs::permissions(shell, fs::perms::owner_exec, fs::perm_options::add);
  return shell;
}

std::vector<Path> crash_records(const TempDir& data) {
  std::vector<Path> records = list_folder(data / "logs");
  std::erase_if(records, [](const Path& path) { return path.extension() != ".crash"; });
  return records;
}

/// The owner's first steps: the greeting, a demo RV60's workspace, and a UART decoder, whose reply is returned.
Json owners_round(const SocketAddress& server) {
  TestClient client(server);
  EXPECT_EQ(client.greeting("server_info")["protocol"], 8);
  EXPECT_EQ(client.open("rv60")["type"], "hello");
  return client.request("add_decoder", R"("file_name":"uart.js",)" + values_field(UART));
}

TEST(ScarceTasks, TheOwnersRoundIsAnsweredInFullWithinThirtySix) {
  std::string reason;
  const std::optional<PidsCgroup> cgroup = cgroup_of(36, reason);
  if (!cgroup) GTEST_SKIP() << reason;
  TestServer server({}, [&](TestServer& server) {
    install_example_script(server, "uart.js");
    server.executable() = write_entry(server.data(), *cgroup);
  });
  const Json added = owners_round(server.address());
  EXPECT_EQ(added["error"], nullptr);
  EXPECT_EQ(added["instance_name"], "UART on UART TX");
  EXPECT_THAT(crash_records(server.data()), IsEmpty());
}

/// Fewer tasks than the threads that the server starts, or so few that its sessions and script runs find none.
TEST(ScarceTasks, WithFewerTheOwnerIsServedOrTheStartEndsAtOnceSayingWhy) {
  for (const std::uint64_t tasks : {24, 12}) {
    SCOPED_TRACE(fmt::format("at most {} tasks", tasks));
    std::string reason;
    const std::optional<PidsCgroup> cgroup = cgroup_of(tasks, reason);
    if (!cgroup) GTEST_SKIP() << reason;
    const TempDir data;
    data.write("scripts-library-v3/uart.js", read_file(examples_dir() / "scripts" / "uart.js").value());
    // Bound but not listening, it keeps others off the port and lets the server on.
    const SocketAddress any_port = SocketAddress::parse("127.0.0.1:0").value();
    Socket reservation = Socket::create_for(any_port).value();
    ASSERT_TRUE(reservation.bind(any_port));
    const SocketAddress address = reservation.local_address();
    const Environment environment{{"KORVANE_LISTEN", to_string(address)},
                                  {"KORVANE_DATA_DIR", data.path()},
                                  {"HOME", data / "home"},
                                  {"TZ", ":/etc/localtime"},
                                  {"KORVANE_HW_SIMULATE", ""},
                                  {"KORVANE_SCRIPTS_URL", "http://127.0.0.1:1/script_list.xml"}};
    const TempDir scratch;
    ChildProcess process({write_entry(scratch, *cgroup)}, environment, data / "console.txt");
    const auto console = [&] { return read_file(data / "console.txt").value_or(""); };

    const auto deadline = Clock::now() + START_PATIENCE;
    bool listens = false;
    while (!(listens = console().contains(" — ws://")) && !process.exit_status() && Clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    if (listens) {
      const Json added = owners_round(address);
      // A decoder whose run finds no thread is refused, saying so.
      if (!added["error"].is_null()) {
        EXPECT_THAT(added["error"].as_string(), StartsWith("the system would start no thread: "));
      }
      EXPECT_EQ(process.exit_status(), std::nullopt);
    } else {
      ASSERT_NE(process.exit_status(), std::nullopt) << "neither served nor ended:\n" << console();
      EXPECT_EQ(process.exit_status(), 3);
      EXPECT_THAT(console(), ContainsRegex("\nnot starting: could not start the thread '[a-z-]+': [^\n]+\n$"));
    }
    EXPECT_THAT(console(), Not(ContainsRegex("panicked")));
    EXPECT_THAT(crash_records(data), IsEmpty());
  }
}

}  // namespace
}  // namespace korvane
