/*
 * Takes the place of a generator device, recording what is played while a test steers it through
 * public fields: `on_play` can make a chunk fail, `stopped` ends waits as not done, and `at_pause`
 * lets one `resume` succeed.
 */
#pragma once

#include "oci/player.h"

namespace korvane {

/// A generator of 54 channels that keeps the chunks it is given. Only a wait without a time-out sees one end.
struct RecordingGenerator final : oci::OciDevice {
  struct Control final : oci::OciControl {
    bool paused() const override { return at_pause; }
    // The exchange uses up the pause, so a second call without a new pause fails.
    Result<void> resume() override { return at_pause.exchange(false) ? Result<void>() : fail("no answer"); }

    std::atomic<bool> at_pause = false;
  };

  oci::OciConfig config() const override { return {.channels = 54}; }
  const std::atomic<bool>& stop() const override { return stopped; }
  Result<void> play(const oci::OciChunk& chunk) override {
    // Runs first, so a chunk that it refuses is not recorded.
    TRY(on_play());
    chunks.push_back(chunk);
    return {};
  }
  bool wait_done(std::optional<std::chrono::milliseconds> timeout) override { return !timeout && !stopped; }
  std::shared_ptr<oci::OciControl> control() const override { return link; }
  std::vector<std::string> take_notes() override { return std::exchange(notes, {}); }

  std::function<Result<void>()> on_play = [] { return Result<void>(); };
  std::vector<oci::OciChunk> chunks;
  std::vector<std::string> notes;
  std::atomic<bool> stopped = false;
  // Shared, so a control that was handed out can outlive the generator.
  const std::shared_ptr<Control> link = std::make_shared<Control>();
};

}  // namespace korvane
