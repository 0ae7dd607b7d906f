#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "core/thread.h"
#include "device/capture_status.h"

namespace korvane {

class Workspace;

/// Turns the status of one capture into events for its workspace's clients, and places the trigger marker.
class CaptureRelay {
 public:
  /// `first_data_gen` is the workspace's `data_gen` with this capture installed and no trigger seen.
  CaptureRelay(std::shared_ptr<const CaptureStatus> status, bool has_trigger, std::uint64_t first_data_gen)
      : status_(std::move(status)), has_trigger_(has_trigger), first_data_gen_(first_data_gen) {}

  /// The relay's thread, which polls until the capture has ended. A poll that panics is made again: what it had not
  /// reported yet, the end above all, is reported by the next.
  static LastingLoop run(std::shared_ptr<CaptureRelay> relay, std::shared_ptr<Workspace> workspace);

  /// Reports what has changed since the last poll; false once the end has been reported. Any thread may call it,
  /// with no lock of the workspace held.
  bool poll(Workspace& workspace);

 private:
  void report_state(Workspace& workspace);
  /// Has the measures recomputed between two triggers.
  void measure_ended_phase(Workspace& workspace);
  std::uint64_t phases_begun(std::uint64_t data_gen) const;
  void report_pretrigger(Workspace& workspace);
  void report_pause(Workspace& workspace);
  void follow_trigger(Workspace& workspace);
  void report_end(Workspace& workspace);

  const std::shared_ptr<const CaptureStatus> status_;
  const bool has_trigger_;
  const std::uint64_t first_data_gen_;

  std::mutex polling_;  ///< Guards all that follows.
  CaptureState last_state_ = CaptureState::configuring;
  std::uint64_t sampling_phases_ = 0;
  std::uint64_t measured_phases_ = 0;  ///< How many had begun at the last recomputation; 0 again while sampling.
  std::optional<Sample> trigger_seen_;
  std::optional<std::int64_t> pretrig_ms_left_;
  bool generator_paused_ = false;
  bool end_reported_ = false;
};

}  // namespace korvane
