#pragma once

#include "script/api/batch.h"
#include "script/items.h"

namespace korvane {

/// Gives a decoding run `add_item` and its kin, and stores what they produce.
class OutputReceiver {
 public:
  OutputReceiver(ScriptRun& run, DecoderWriter& writer);
  OutputReceiver(const OutputReceiver&) = delete;
  OutputReceiver& operator=(const OutputReceiver&) = delete;

  /// Stores one row of the run's batch.
  void take(Batch::Row row);

  /// Shows readers what was taken, and holds it against the run's limit.
  void flush();

  std::uint64_t sample_point_count() const { return sample_point_count_; }

 private:
  Result<engine::Value> intern(const Arguments& arguments);
  Result<engine::Value> add_curve(const Arguments& arguments);
  void add_item(Batch::Row row);
  void add_packet(Batch::Row row);
  void count_output();

  ScriptRun& run_;
  DecoderWriter& writer_;
  // An item or a packet takes its parts from the top of these. Below may lie parts of a call that threw.
  std::vector<TextId> texts_;
  std::vector<SamplePoint> points_;
  std::uint64_t sample_point_count_ = 0;
  std::uint64_t counted_bytes_ = 0;
};

}  // namespace korvane
