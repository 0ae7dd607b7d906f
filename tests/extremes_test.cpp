// Every number of every command at its extremes is handled or refused promptly, in bounded memory.
#include <gmock/gmock.h>

#include "core/find.h"
#include "soak/commands.h"
#include "soak/connection.h"
#include "soak/footprint.h"
#include "soak/playground.h"
#include "support/decoding.h"
#include "support/eventually.h"

namespace korvane {
namespace {

/// In MiB. One byte for each unit of a 32-bit count would be four times as much.
constexpr std::size_t MOST_MEMORY = 1024;

/// A capture that is stopped at this point may never look at its numbers.
bool is_starting(const Json& workspace) {
  const Json& state = workspace["state"];
  return workspace["capturing"] == true && state != "pretrigger" && state != "waiting_trigger" && state != "sampling";
}

class Extremes : public testing::Test {
 protected:
  void TearDown() override {
    connection.reset();
    const Result<Footprint> end = wind_down(playground.server(), start);
    ASSERT_TRUE(end) << end.error();
    EXPECT_LT(end->peak_memory, MOST_MEMORY);
  }

  /// Opens a workspace that has one of everything, for the usual values of commands to find. Returns its id.
  Json furnish() {
    TestClient client(playground.server().address());
    const Json id = client.open(fmt::format("hw:{}", Playground::RV60))["workspace_id"];
    client.await("firmware_status");
    EXPECT_EQ(client.capture(R"("samples":100000)")["state"], "done");
    add_decoder(client, Playground::SCRIPT);
    await_decoded(client, 1);
    client.send("set_generation_layout", R"("samples":100000,"sample_rate":0)");
    const std::string script = fmt::format(R"("file_name":"{}","values":[])", Playground::SCRIPT);
    EXPECT_EQ(client.request("add_builder", script)["error"], nullptr);
    EXPECT_EQ(client.request("add_pattern", script)["error"], nullptr);
    client.request("add_marker", R"("sample":10)");
    client.request("add_marker", R"("sample":90000)");
    EXPECT_EQ(client.request("add_measure", R"("kind":"","channel":0,"marker_a":1,"marker_b":2)")["measure_id"], 1);
    return id;
  }

  /// Attaches a new copy of the workspace, with its overlay open. Returns the copy's id.
  Json attach_copy_of(const Json& original) {
    connection->exchange(attach_frame(original));
    connection->exchange(R"({"type":"duplicate_workspace","id":1})");
    const Json copy = connection->workspaces().back()["workspace_id"];
    connection->exchange(attach_frame(copy));
    connection->exchange(R"({"type":"start_overlay"})");
    return copy;
  }

  /// Sends the command, and waits until the workspace is ready for another.
  void send(const Json& command) {
    for (const Json& message : connection->exchange(to_string(command))) {
      EXPECT_NE(message["code"], "bad_message") << command << message;
      EXPECT_NE(message["code"], "no_workspace") << command;
    }
    EXPECT_TRUE(eventually([&] { return std::ranges::none_of(connection->workspaces(), is_starting); })) << command;
    EXPECT_TRUE(eventually([&] { return comes_to_rest(); })) << command;
  }

  bool comes_to_rest() {
    const std::vector<Json> messages = connection->exchange(R"({"type":"stop_capture"})");
    const auto is_busy = [](const Json& message) { return message["type"] == "busy"; };
    const auto captures = [](const Json& workspace) { return workspace["capturing"] == true; };
    return std::ranges::none_of(messages, is_busy) &&
           std::ranges::none_of(messages.back()["workspaces"].as_array(), captures);
  }

  Playground playground;
  const Footprint start = Footprint::of(playground.server());
  std::optional<Connection> connection{playground.server().address()};
};

TEST_F(Extremes, OfEveryCommand) {
  const Json original = furnish();
  for (const CatalogueEntry& entry : command_catalogue()) {
    const std::vector<Json> commands = extreme_commands(playground.vocabulary(), entry);
    if (commands.empty() || entry.wire_name == "start_capture") continue;
    const Json copy = attach_copy_of(original);
    for (const Json& command : commands) send(command);
    connection->exchange(close_frame(copy));
  }
}

/// Each driver fits the numbers of a capture to its own device.
class CaptureExtremes : public Extremes, public testing::WithParamInterface<const char*> {};

TEST_P(CaptureExtremes, OfEveryField) {
  const std::string device = GetParam();
  TestClient owner(playground.server().address());
  const bool is_demo = !device.starts_with("77");
  const Json id = owner.open(is_demo ? device : "hw:" + device)["workspace_id"];
  if (!is_demo) owner.await("firmware_status");
  connection->exchange(attach_frame(id));
  const std::vector<CatalogueEntry> catalogue = command_catalogue();
  const CatalogueEntry& entry = *find_by(catalogue, &CatalogueEntry::wire_name, "start_capture");
  for (const Json& command : extreme_commands(playground.vocabulary(), entry)) send(command);
  EXPECT_TRUE(playground.server().logs("capture start"));
}

// Not the RV40, which takes over a second to power up for each capture, and whose numbers take the RV60's way.
INSTANTIATE_TEST_SUITE_P(, CaptureExtremes,
                         testing::Values("nx25", Playground::RV60, Playground::TK810, Playground::NX),
                         [](const auto& test) { return std::string(test.param); });

}  // namespace
}  // namespace korvane
