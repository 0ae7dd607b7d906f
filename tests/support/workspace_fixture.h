#pragma once

#include <gmock/gmock.h>

#include "core/json/value.h"
#include "device/demo.h"
#include "support/eventually.h"
#include "workspace/workspace.h"

namespace korvane {

/// A workspace of 4 channels at 1 MS/s, without a server, and its events. For tests that need exact samples.
class WorkspaceFixture : public testing::Test {
 protected:
  /// Makes these stores the workspace's capture.
  void install(TrsStores stores, Sample length, Sample trigger_sample = -1) {
    const CaptureHandle capture = CaptureHandle::finished(std::move(stores), length, trigger_sample);
    ASSERT_TRUE(workspace->replace_capture([&](CaptureRecord& record) { record.handle = capture; }));
  }

  /// The events since the last call.
  std::vector<json::Value> drain() {
    std::vector<json::Value> messages;
    while (const Event event = events->try_receive()) messages.push_back(json::parse(*event).value());
    return messages;
  }

  /// The "type" of each of them.
  std::vector<std::string> drain_types() {
    std::vector<std::string> types;
    for (const json::Value& message : drain()) types.push_back(message["type"].as_string());
    return types;
  }

  /// Waits for a measure's results, and returns the first.
  double result_of(MeasureId id) {
    Measure found;
    EXPECT_TRUE(eventually([&] {
      const Annotations annotations = workspace->annotations();
      for (const Measure& measure : annotations.measures()) {
        if (measure.id == id) found = measure;
      }
      return found.id == id && !found.computing;
    }));
    return found.results.at(0).value;
  }

  const std::shared_ptr<Workspace> workspace =
      std::make_shared<Workspace>(1, demo_model("nx25"), SampleSettings{1'000'000, 1000});
  const std::unique_ptr<Broadcast::Receiver> events = workspace->subscribe();
};

}  // namespace korvane
