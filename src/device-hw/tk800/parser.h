#pragma once

#include <atomic>
#include <deque>

#include "device-hw/capture_window.h"
#include "device-hw/parse_lane.h"
#include "device-hw/tk800/align.h"
#include "device-hw/tk800/align_probe.h"
#include "device/sync_points.h"

namespace korvane::tk800 {

/// The sample of the capture at which every group puts its trigger. The first group to reach its trigger decides.
class TriggerPlace {
 public:
  /// `reported`, if any, receives the decision.
  explicit TriggerPlace(std::atomic<Sample>* reported = nullptr) : reported_(reported) {}

  /// Proposes a sample and returns the one that holds.
  Sample agree_on(Sample proposal);

 private:
  static constexpr Sample UNDECIDED = -1;

  std::atomic<Sample> sample_ = UNDECIDED;
  std::atomic<Sample>* reported_;
};

/// Turns one group's stream of records into the transitions of its channels. It belongs to its lane, except for
/// `published`. It never fails: any bytes are records, and keeping to their grid is the aligner's work.
class Tk800GroupParser final : public StreamParser {
 public:
  /// `group` names it in the log. The generator's sync marks go to `sync_points`, if any.
  Tk800GroupParser(std::size_t group, CaptureWindow window, TriggerPlace& trigger_place,
                   OciSyncPoints* sync_points = nullptr);

  Result<void> feed(ByteView bytes) override;
  void flush() override;
  void settle(bool publish) override;
  bool done() const override;

  /// The length of the capture as readers see it; none before the trigger. Any thread may ask.
  std::optional<Sample> published() const;
  const Aligner& aligner() const { return aligner_; }

 private:
  static constexpr std::uint8_t NO_TRIGGER = 0xFF;

  struct SyncMark {
    Sample position;
    bool level;
  };

  void resynchronise(Aligner::Resync resync);
  void parse_carry(std::size_t size);
  void parse_samples(Record record);
  void trigger(Sample position, LevelWord levels);
  void mark_sync_changes(Sample first_position);
  void hand_on_sync_marks();

  CaptureWindow window_;
  TriggerPlace& trigger_place_;
  OciSyncPoints* const sync_points_;
  Aligner aligner_;
  std::optional<Tk800AlignProbe> probe_;

  Bytes carry_;                  ///< Received but not parsed; less than a window between two calls.
  std::size_t orphans_due_ = 0;  ///< Bytes to drop that have not come yet.

  Sample position_ = 0;               ///< Of the last sample; the first is at 1.
  Sample pending_run_ = 0;            ///< Sample periods that pass before the next sample.
  LevelWord levels_ = ~LevelWord{0};  ///< Of the last sample; at first, what no sample can be.
  bool after_run_ = false;
  std::uint8_t trigger_flags_ = NO_TRIGGER;
  std::optional<Sample> trigger_at_;
  std::optional<std::uint8_t> sync_flags_;  ///< For the next samples record.
  bool sync_level_ = false;
  std::deque<SyncMark> sync_marks_;

  std::atomic<Sample> published_ = -1;
};

}  // namespace korvane::tk800
