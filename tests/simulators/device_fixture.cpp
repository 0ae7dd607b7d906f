/*
 * Drives a server from a test through a client, with simulated devices behind it. `start_server`
 * has to come first, because it creates the server and then the client that the other helpers talk
 * through. `open_device` sets `workspace_id`, which `trigger_marker` later attaches to.
 * `expect_captured` reads back what the server stored for each channel and compares it with the
 * known signal.
 */
#include "simulators/device_fixture.h"

#include <fmt/core.h>

#include "support/eventually.h"

namespace korvane {

void DeviceTest::start_server(Environment environment, const Path& program) {
  host.announce(environment);
  environment.try_emplace("KORVANE_FIRMWARE_DIR", bundle_.path());
  server_.emplace(std::move(environment), [&](TestServer& server) {
    server.environment().erase("KORVANE_HW_SIMULATE");
    server.executable() = program;
  });
  client_.emplace(server_->address());
}

bool DeviceTest::lists(std::string_view serial, bool listed) {
  return eventually([&] {
    const std::vector<Json> rows = client().request("list_devices")["devices"].as_array();
    // With `listed` false this waits until no row matches, so an empty list ends that wait at
    // once.
    if (std::ranges::any_of(rows, [&](const Json& row) { return row["serial"] == serial; }) == listed) return true;
    std::this_thread::sleep_for(20ms);
    return false;
  });
}

Json DeviceTest::open_device(std::string_view serial) {
  EXPECT_TRUE(lists(serial));
  workspace_id = client().open(fmt::format("hw:{}", serial))["workspace_id"].as_int();
  return client().await("firmware_status");
}

std::vector<Json> DeviceTest::update_firmware(bool force) {
  client().send("update_firmware", fmt::format(R"("force":{})", force));
  std::vector<Json> messages = client().read_through("firmware_done");
  // `firmware_done` has the prefix too, so it stays in the result.
  std::erase_if(messages, [](const Json& message) { return !message["type"].as_string().starts_with("firmware_"); });
  return messages;
}

std::optional<Sample> DeviceTest::trigger_marker() {
  TestClient visitor(server().address());
  visitor.attach(workspace_id);
  const Json annotations = visitor.snapshot("annotations");
  for (const Json& marker : annotations["markers"].as_array()) {
    if (marker["trigger"].as_bool()) return marker["sample"].as_int();
  }
  return std::nullopt;
}

LevelChanges DeviceTest::stored_transitions(Channel channel) {
  constexpr std::size_t COUNT_SIZE = 4;
  constexpr std::size_t ENTRY_SIZE = 9;
  const Bytes reply =
      client().request_binary("transitions", fmt::format(R"("channel":{},"from":0,"to":{})", channel, INT64_MAX));
  LevelChanges changes;
  // Each entry is a little-endian sample followed by one byte for the level. A reply of 22 bytes
  // has entries at 4 and 13.
  for (std::size_t entry = COUNT_SIZE; entry < reply.size(); entry += ENTRY_SIZE) {
    changes.push_back({load_le<Sample>(&reply[entry]), reply[entry + sizeof(Sample)] != 0});
  }
  return changes;
}

void DeviceTest::expect_captured(const KnownSignal& signal, Channel channels, Sample first, Sample length) {
  for (Channel channel = 0; channel < channels; ++channel) {
    // Stays empty if the store has no entry at sample 0, which then fails the comparison below
    // even for a channel that starts low.
    std::optional<bool> first_level;
    std::vector<Sample> edges;
    for (const auto [sample, level] : stored_transitions(channel)) {
      if (sample == 0) first_level = level;
      if (sample != 0) edges.push_back(sample);
    }
    // A failed assertion leaves only this function, at the first wrong channel. The calling test
    // goes on.
    ASSERT_EQ(first_level, signal.at(first, channel)) << "channel " << channel;
    ASSERT_EQ(edges, signal.edges(channel, first, first + length)) << "channel " << channel;
  }
}

std::string trigger_field(std::string_view a, std::string_view b, std::string_view sequence, double position,
                          std::string_view mode) {
  // `a` and `b` go in as finished JSON, while `sequence` and `mode` get their quotes here. The
  // result is a bare field without braces around it.
  return fmt::format(R"("trigger":{{"trig_a":{},"trig_b":{},"sequence":"{}","position":{},"mode":"{}"}})", a, b,
                     sequence, position, mode);
}

std::string edge_trigger(Channel channel, std::string_view edge) {
  return fmt::format(R"({{"kind":"edge","channel":{},"edge":"{}"}})", channel, edge);
}

}  // namespace korvane
