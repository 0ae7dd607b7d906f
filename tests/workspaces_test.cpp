/*
 * Sessions open, attach to, leave and close workspaces, and the tests check what each client is
 * told and what the server keeps. A session is in one workspace at a time, so opening another one
 * leaves the first, which stays listed even without clients. Attaching sends a snapshot of the
 * workspace's state, and later events go to the clients attached to it. A second TestClient plays
 * the other user wherever sharing matters.
 */
#include "support/server_test.h"

namespace korvane {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

class Workspaces : public ServerTest {
 protected:
  std::int64_t open(std::string_view device) { return client.open(device)["workspace_id"].as_int(); }
  Json list() { return client.request("workspace_list")["workspaces"]; }
};

TEST_F(Workspaces, OpenWithTheSettingsOfTheirDevice) {
  // No hardware is plugged in for the "hw:" rows, so the model comes from the serial alone.
  // 77080360001 is recognised as a tk820, while 123 matches no model and is treated as an RV60.
  const struct {
    std::string_view device, name;
    std::size_t channels;
    double rate, samples;
  } cases[] = {
      {"nx25", "NX25 (demo)", 4, 25e6, 256e3},
      {"tkd830", "TK830 (demo)", 54, 1e9, 1e10},
      {"hw:77080360001", "tk820 (sn 77080360001)", 36, 1e9, 1e6},
      {"hw:123", "RV60 (sn 123)", 9, 250e6, 1e6},
  };
  for (const auto& [device, name, channels, rate, samples] : cases) {
    const Json hello = client.open(device);
    EXPECT_EQ(hello["device_name"], name);
    EXPECT_EQ(hello["channels"].size(), channels) << device;
    EXPECT_EQ(hello["sample_rate"], rate) << device;
    EXPECT_EQ(hello["requested_samples"], samples) << device;
    EXPECT_EQ(hello["state"], "idle");
  }
}

TEST_F(Workspaces, AreShownInAFixedOrder) {
  const std::vector<std::string> order = {"hello",      "capture_config", "decoders", "pattern_generator",
                                          "generation", "annotations",    "overlay",  "file_state",
                                          "ui_state",   "log_history"};
  const std::int64_t id = open("rv60");
  // The view state is part of a snapshot only after it has been set, and an empty string is enough
  // for that.
  client.send("set_ui_state", R"("state":"")");
  client.send("open_workspace", fmt::format(R"("attach":{})", id));
  EXPECT_EQ(types_of(client.drain()), order);
}

TEST_F(Workspaces, StayListedWhenTheirLastClientLeaves) {
  const std::int64_t first = open("rv60");
  // The first id is odd and the next workspace gets the following number. Ids below 2 to the power
  // of 48 also stay exact in a client that reads JSON numbers as doubles.
  EXPECT_EQ(first % 2, 1);
  EXPECT_LT(first, std::int64_t{1} << 48);
  EXPECT_EQ(open("rv60"), first + 1);
  // The second open took the only client away from the first workspace, which is logged but does
  // not remove it.
  EXPECT_TRUE(server.logs(fmt::format("workspace {} orphaned (device rv60)\n", first)));

  TestClient other(server.address());
  other.attach(first + 1);
  const Json workspaces = list();
  ASSERT_EQ(workspaces.size(), 2U);
  EXPECT_EQ(workspaces[0]["workspace_id"], first);
  EXPECT_EQ(workspaces[0]["clients"], 0);
  EXPECT_EQ(workspaces[1]["clients"], 2);
}

TEST_F(Workspaces, AFailedOpenLeavesTheSessionWhereItWas) {
  const std::int64_t id = open("rv60");
  client.send("open_workspace");
  EXPECT_EQ(client.next(), R"({"type":"workspace_closed","workspace_id":0})"_json);
  // The only workspace has an odd id, so 2 names none. The refusal repeats the id that was asked
  // for, or 0 if there was none.
  client.send("open_workspace", R"("attach":2)");
  EXPECT_EQ(client.next(), R"({"type":"workspace_closed","workspace_id":2})"_json);
  // The prefix is case-sensitive, and this request gets no answer at all. The session is still
  // counted in its old workspace afterwards.
  client.send("open_workspace", R"("device":"HW:123")");
  EXPECT_THAT(client.drain(), IsEmpty());
  EXPECT_EQ(list()[0]["clients"], 1);

  // An existing workspace takes precedence over the device named beside it. If the id is unknown,
  // as in the next request, the device is opened in a new workspace.
  client.send("open_workspace", fmt::format(R"("attach":{},"device":"nx25")", id));
  EXPECT_EQ(client.await("hello")["workspace_id"], id);
  client.send("open_workspace", R"("attach":2,"device":"nx25")");
  EXPECT_EQ(client.await("hello")["workspace_id"], id + 1);
}

TEST_F(Workspaces, KeepTheViewStateForTheNextClient) {
  // The request is sent by hand because the whole snapshot is needed, to show that a new workspace
  // has no view state.
  client.send("open_workspace", R"("device":"rv60")");
  const std::vector<Json> snapshot = client.drain();
  EXPECT_THAT(types_of(snapshot), Not(Contains("ui_state")));

  client.send("set_ui_state", R"("state":"zoomed")");
  // The sender gets no echo of its own view state. Only mark_dirty brings an event, since it
  // changes the state of the file.
  EXPECT_THAT(client.drain(), IsEmpty());
  client.send("set_ui_state", R"("state":"panned","mark_dirty":true)");
  EXPECT_EQ(client.await("file_state")["dirty"], true);

  TestClient other(server.address());
  other.attach(snapshot.at(0)["workspace_id"].as_int());
  EXPECT_EQ(other.snapshot("ui_state")["state"], "panned");
  EXPECT_EQ(other.snapshot("file_state")["dirty"], true);
}

TEST_F(Workspaces, ClosingTellsTheOtherClientsAndDeletesTheAutosave) {
  const std::int64_t id = open("rv60");
  // The test writes the autosave itself, under the name that belongs to this id, so that closing
  // has something to delete.
  const Path autosave = server.data().write(fmt::format("autosave/ws-{}.korv", id), "");
  TestClient other(server.address());
  other.attach(id);

  client.send("close_workspace", fmt::format(R"("workspace_id":{})", id));
  // The client that closes gets no event, and only the other one is notified.
  EXPECT_THAT(client.drain(), IsEmpty());
  EXPECT_EQ(other.await("workspace_closed")["workspace_id"], id);
  EXPECT_EQ(list().size(), 0U);
  EXPECT_FALSE(fs::exists(autosave));
  EXPECT_THAT(server.console(), HasSubstr(fmt::format("workspace {} closed (device rv60)\n", id)));
  EXPECT_THAT(server.console(), Not(HasSubstr("orphaned")));

  EXPECT_EQ(client.request("device_info")["code"], "no_workspace");
  // The other client can still query the workspace that it was attached to, although the list no
  // longer shows it.
  EXPECT_EQ(other.request("device_info")["model"], "rv60");
}

TEST_F(Workspaces, SendTheirEventsToTheirOwnClientsOnly) {
  const std::int64_t left = open("rv60");
  // This moves `client` to a second workspace, so the cleared log of the first must not reach it.
  open("rv60");
  TestClient other(server.address());
  other.attach(left);
  other.send("clear_log");
  EXPECT_THAT(types_of(other.drain()), ElementsAre("log_history"));
  EXPECT_THAT(client.drain(), IsEmpty());
}

}  // namespace
}  // namespace korvane
