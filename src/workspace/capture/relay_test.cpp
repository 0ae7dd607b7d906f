#include "workspace/capture/relay.h"

#include "support/workspace_fixture.h"

namespace korvane {
namespace {

using testing::ElementsAre;

class Relay : public WorkspaceFixture {
 protected:
  /// The events of one poll, each as its type and the field that matters to it.
  std::vector<std::string> poll(CaptureRelay& relay) {
    relay.poll(*workspace);
    std::vector<std::string> events;
    for (const json::Value& event : drain()) {
      const std::string type = event["type"].as_string();
      events.push_back(type == "state"           ? "state " + event["state"].as_string()
                       : type == "trigger_count" ? fmt::format("trigger_count {}", event["count"].as_int())
                                                 : type);
    }
    return events;
  }

  const std::shared_ptr<CaptureStatus> status = std::make_shared<CaptureStatus>();
};

TEST_F(Relay, CountsATriggerBeforeItTellsOfTheEnd) {
  CaptureRelay relay(status, /*has_trigger=*/true, *workspace->data_gen);
  status->state = CaptureState::waiting_trigger;
  EXPECT_THAT(poll(relay), ElementsAre("state waiting_trigger"));

  // The device triggered, sampled and finished between two polls: only the raised generation tells of the trigger.
  ++*workspace->data_gen;
  status->progress = 1000;
  status->state = CaptureState::done;
  EXPECT_THAT(poll(relay), ElementsAre("trigger_count 1", "state done", "log"));
  EXPECT_THAT(poll(relay), ElementsAre());
}

TEST_F(Relay, CountsEachSamplingPhaseOnce) {
  CaptureRelay relay(status, /*has_trigger=*/true, *workspace->data_gen);
  status->state = CaptureState::sampling;
  ++*workspace->data_gen;
  EXPECT_THAT(poll(relay), ElementsAre("state sampling", "trigger_count 1", "progress"));
  EXPECT_THAT(poll(relay), ElementsAre("progress"));
}

TEST_F(Relay, CountsNoTriggerOfACaptureWithout) {
  CaptureRelay relay(status, /*has_trigger=*/false, *workspace->data_gen);
  status->state = CaptureState::sampling;
  EXPECT_THAT(poll(relay), ElementsAre("state sampling", "progress"));
  status->state = CaptureState::done;
  EXPECT_THAT(poll(relay), ElementsAre("state done", "log"));
}

}  // namespace
}  // namespace korvane
