#pragma once

#include <gmock/gmock.h>

#include "simulators/host.h"
#include "simulators/known_signal.h"
#include "support/test_client.h"
#include "support/test_server.h"
#include "trs/transition.h"

namespace korvane {

/// The start of an end-to-end test with simulated devices. A family's fixture adds its libraries to `host`, attaches
/// its devices, and then calls `start_server`.
class DeviceTest : public testing::Test {
 protected:
  void start_server(Environment environment = {}, const Path& program = TestServer::program());

  /// Waits until the server lists the device, or no longer does.
  [[nodiscard]] bool lists(std::string_view serial, bool listed = true);

  /// Opens a workspace on the device once that is listed. Returns the result of the firmware check, which has by then
  /// let go of the device.
  Json open_device(std::string_view serial);

  /// Puts a file into the server's firmware bundle: "rv60/manifest.json".
  void put_in_bundle(const Path& name, std::string_view content) { bundle_.write(name, content); }
  /// The bundle's folder, which the server is told of unless the environment names another.
  const Path& bundle() const { return bundle_.path(); }

  /// Runs an update to its end. Returns its progress messages, then its `firmware_done`.
  std::vector<Json> update_firmware(bool force = false);

  /// Where the workspace's trigger marker is; none when there is none.
  std::optional<Sample> trigger_marker();

  /// All that a channel's store holds.
  LevelChanges stored_transitions(Channel channel);
  /// Expects the first `channels` stores to hold `length` samples of the signal from its position `first` on.
  void expect_captured(const KnownSignal& signal, Channel channels, Sample first, Sample length);

  TestServer& server() { return *server_; }
  TestClient& client() { return *client_; }

  SimulatorHost host;
  std::int64_t workspace_id = 0;  ///< Of the last `open_device`.

 private:
  TempDir bundle_;
  std::optional<TestServer> server_;
  std::optional<TestClient> client_;
};

/// The "trigger" field of `start_capture`, for definitions such as `edge_trigger(0)`.
std::string trigger_field(std::string_view a, std::string_view b = R"({"kind":"none"})",
                          std::string_view sequence = "a_or_b", double position = 0.5,
                          std::string_view mode = "single");

std::string edge_trigger(Channel channel, std::string_view edge = "rising");

}  // namespace korvane
