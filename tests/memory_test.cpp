#include <set>
#include <thread>

#include "core/files.h"
#include "support/decoding.h"
#include "support/eventually.h"
#include "support/server_test.h"

namespace korvane {
namespace {

constexpr std::uint64_t MIB = 1 << 20;

class ServerMemory : public ServerTest {
 protected:
  std::uint64_t resident_bytes() {
    const std::string status = read_file(fmt::format("/proc/{}/status", server.process().id())).value();
    constexpr std::string_view FIELD = "VmRSS:";
    return std::stoull(status.substr(status.find(FIELD) + FIELD.size())) << 10;
  }

  /// Runs a capture, and waits until both decoders have finished with it.
  void capture_and_decode() {
    client.send("start_capture", R"("samples":100000000,"sample_rate":100000000)");
    client.await_state("preparing");
    bool captured = false;
    std::set<std::int64_t> decoded;
    while (!captured || decoded.size() < 2) {
      const Json message = client.next();
      captured |= message["type"] == "state" && message["state"] == "done";
      if (message["type"] == "decode_progress" && message["done"] == true)
        decoded.insert(message["instance_id"].as_int());
    }
  }
};

TEST_F(ServerMemory, IsGivenBackOnceAWorkspaceWithDecodersCloses) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators hold on to freed memory";
#endif
  install_example_script(server, "uart.js");
  install_example_script(server, "spi.js");
  client.await("scripts", [](const Json& scripts) { return scripts["scripts"].as_array().size() == 2; });
  const std::uint64_t before = resident_bytes();

  const std::int64_t id = client.open("rv60")["workspace_id"].as_int();
  add_decoder(client, "uart.js", {{"line", "0"}, {"baud", "1000000"}});
  add_decoder(client, "spi.js", {{"select", "2"}, {"clock", "3"}, {"data", "4"}});
  std::atomic<bool> stop = false;
  std::vector<std::jthread> drawing;
  for (int count = 0; count < 2; ++count) {
    drawing.emplace_back([&] {
      TestClient viewer(server.address());
      viewer.attach(id);
      for (double spp = 1; !stop; spp = spp < 1e5 ? spp * 3 : 1) {
        viewer.request_binary("tile", fmt::format(R"("first":0,"spp":{},"width":2000,"channels":[0,1,2,3,4])", spp));
        viewer.drain();
      }
    });
  }
  std::uint64_t most = 0;
  for (int capture = 0; capture < 4; ++capture) {
    capture_and_decode();
    most = std::max(most, resident_bytes());
  }
  stop = true;
  drawing.clear();
  // What the engine and the allocator keep once set up, and a margin.
  constexpr std::uint64_t KEPT = 32 * MIB;
  ASSERT_GT(most, before + KEPT + KEPT / 2) << most / MIB << " MiB at most: too little to tell";

  client.send("close_workspace", fmt::format(R"("workspace_id":{})", id));
  EXPECT_TRUE(eventually([&] { return resident_bytes() < before + KEPT; }))
      << resident_bytes() / MIB << " MiB resident, against " << before / MIB << " MiB before the workspace opened";
}

/// How often the thread of the server's chores has waited: each time that it gives memory back, it has woken first.
std::uint64_t waits_of_chores_thread(TestServer& server) {
  for (const auto& thread : fs::directory_iterator(fmt::format("/proc/{}/task", server.process().id()))) {
    if (read_file(thread.path() / "comm").value_or("") != "chores\n") continue;
    const std::string status = read_file(thread.path() / "status").value();
    constexpr std::string_view FIELD = "voluntary_ctxt_switches:";
    return std::stoull(status.substr(status.find(FIELD) + FIELD.size()));
  }
  ADD_FAILURE() << "no thread is named chores";
  return 0;
}

TEST_F(ServerMemory, IsGivenBackAtMostAboutOnceASecondHoweverManyWorkspacesClose) {
  const std::uint64_t waits_before = waits_of_chores_thread(server);
  const auto start = Clock::now();
  int closes = 0;
  for (; closes < 300 || Clock::now() - start < 2s; ++closes) {
    const std::int64_t id = client.open("rv60")["workspace_id"].as_int();
    client.send("close_workspace", fmt::format(R"("workspace_id":{})", id));
    if (closes % 100 == 0) std::ignore = client.drain();
  }
  std::ignore = client.request("workspace_list");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::uint64_t waits = waits_of_chores_thread(server) - waits_before;
  // A release may also wait for a lock of the allocator's, which another thread holds. The other chores wake the
  // thread too: the scripts folder's listing every 2 s, and the look at the autosaves every 5 s.
  const double other_chores = (seconds / 2) + (seconds / 5) + 2;
  EXPECT_LE(waits, (3 * (seconds + 1)) + other_chores)
      << waits << " waits in " << seconds << " s, for " << closes << " closes";
}

}  // namespace
}  // namespace korvane
