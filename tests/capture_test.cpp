#include "support/server_test.h"

namespace korvane {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

bool is_done(const Json& state) { return state["state"] == "done"; }

/// The field `key` of the messages of one type.
std::vector<Json> values_of(const std::vector<Json>& messages, std::string_view type, std::string_view key) {
  std::vector<Json> values;
  for (const Json& message : messages) {
    if (message["type"] == type) values.push_back(message[key]);
  }
  return values;
}

class DemoCapture : public ServerTest {
 protected:
  const std::int64_t workspace_id = client.open("rv60")["workspace_id"].as_int();
};

TEST_F(DemoCapture, RunsToItsEndAndEveryClientSeesTheSame) {
  std::vector<TestClient> watchers;
  for (int count = 0; count < 8; ++count) watchers.emplace_back(server.address()).attach(workspace_id);

  client.send("start_capture", R"("samples":80000,"sample_rate":249000000)");
  const std::vector<Json> events = client.read_through("state", is_done);
  EXPECT_THAT(values_of(events, "state", "state"), ElementsAre("preparing", "configuring", "sampling", "done"));
  EXPECT_THAT(values_of(events, "capture_config", "requested_samples"), ElementsAre(80000));
  EXPECT_THAT(values_of(events, "file_state", "dirty"), ElementsAre(true));
  EXPECT_THAT(types_of(events), Not(Contains("trigger_count")));
  EXPECT_TRUE(std::ranges::is_sorted(values_of(events, "progress", "last_sample"), {}, &Json::as_int));
  EXPECT_EQ(events.back(), R"({"type":"state","state":"done","last_sample":80000,"data_gen":1})"_json);
  EXPECT_THAT(client.await("log")["line"].as_string(), EndsWith("] capture done [rv60]: 80000 samples collected"));
  for (TestClient& watcher : watchers) EXPECT_EQ(watcher.read_through("state", is_done), events);

  TestClient late(server.address());
  const Json hello = late.attach(workspace_id);
  EXPECT_EQ(hello["state"], "done");
  EXPECT_EQ(hello["last_sample"], 80000);
  const Json lines = late.snapshot("log_history")["lines"];
  EXPECT_THAT(lines[0].as_string(), HasSubstr("sample rate 249000000 S/s is not offered by this device: using "));
  EXPECT_THAT(lines[1].as_string(), EndsWith(" S/s, 80000 samples, mode=timing, trigger: none (immediate)"));
}

TEST_F(DemoCapture, StopsHoweverSoonItIsAskedAndStartsAgainAtOnce) {
  for (int round = 1; round <= 10; ++round) {
    client.send("start_capture", R"("samples":80000)");
    client.send("stop_capture");
    const std::vector<Json> events = client.read_through("state", is_done);
    EXPECT_EQ(values_of(events, "state", "state").front(), "preparing");
    EXPECT_EQ(events.back()["data_gen"], round);
    EXPECT_LT(events.back()["last_sample"].as_int(), 80000);
  }
}

TEST_F(DemoCapture, IsNotDisturbedByASecondStart) {
  client.send("start_capture", R"("samples":80000)");
  client.await_state("sampling");
  client.send("start_capture", R"("samples":5)");
  client.send("stop_capture");
  const std::vector<Json> events = client.read_through("state", is_done);
  EXPECT_THAT(values_of(events, "state", "state"), ElementsAre("preparing", "sampling", "done"));
  EXPECT_THAT(types_of(events), Not(Contains("capture_config")));
  EXPECT_EQ(events.back()["data_gen"], 1);
}

TEST_F(DemoCapture, GoesOnWhenItsLastClientLeaves) {
  client.send("start_capture", R"("samples":80000)");
  client.await_state("preparing");
  client.frames().send({Opcode::close, ""});
  ASSERT_TRUE(client.frames().is_closed_by_server());
  client = TestClient(server.address());
  EXPECT_TRUE(server.logs("orphaned (device rv60) — capture still running, kept alive\n"));
  EXPECT_TRUE(server.logs("capture done [rv60]: 80000 samples collected\n"));
  EXPECT_EQ(client.attach(workspace_id)["last_sample"], 80000);
}

TEST_F(DemoCapture, StopsWhenItsWorkspaceIsClosed) {
  client.send("start_capture", R"("samples":80000)");
  client.send("close_workspace", fmt::format(R"("workspace_id":{})", workspace_id));
  EXPECT_TRUE(server.logs("capture done [rv60]: "));
  EXPECT_THAT(server.console(), Not(HasSubstr("80000 samples collected")));
}

using DeviceCapabilities = ServerTest;

TEST_F(DeviceCapabilities, NeedNeitherWorkspaceNorDevice) {
  const auto capabilities = [&](std::string_view device) {
    return client.request("device_capabilities", fmt::format(R"("device":"{}")", device));
  };
  EXPECT_EQ(capabilities("rv60")["sample_rates"][0], 250e6);
  EXPECT_EQ(capabilities("hw:77080540001")["probes"], capabilities("tkd830")["probes"]);
  EXPECT_EQ(capabilities("tkd830")["probes"].size(), 6U);
  EXPECT_EQ(capabilities("77080540001")["error"], "unknown device: 77080540001");
}

}  // namespace
}  // namespace korvane
