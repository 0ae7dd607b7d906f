#pragma once

#include <functional>

#include "device/capture_status.h"
#include "protocol/decoders.h"
#include "workspace/decoders/controls.h"

namespace korvane {

/// Tells the clients how far one pass has come: at once that it has begun, then with the ticks of the thread that
/// watches the script while it works, and last that it is done. The reports never overtake each other.
class DecodeProgressReporter {
 public:
  using Send = std::function<void(const msg::DecodeProgress&)>;

  /// `controls` and `capture` must outlive it.
  DecodeProgressReporter(InstanceId id, const DecoderControls& controls, const CaptureStatus& capture, Send send);

  /// Takes the script's own figures for the next report.
  void set_progress(std::uint8_t percent, std::uint64_t sub_items);

  /// Reports now, or with the next tick when the last report is recent.
  void report_soon();
  /// Called every few milliseconds, from any thread: reports while the script runs, at most once a tick.
  void tick();
  /// `complete` when the pass was not cut short.
  void report_done(bool complete);

 private:
  struct State {
    msg::DecodeProgress message;
    Clock::time_point last_report;
    Clock::time_point last_tick;
    bool owed = false;
    bool ended = false;
  };

  void report(State& state);

  const DecoderControls& controls_;
  const CaptureStatus& capture_;
  const Send send_;
  Locked<State> state_;
};

}  // namespace korvane
