#pragma once

#include "device-hw/record_cutter.h"
#include "device-hw/window_parser.h"

namespace korvane::dm70 {

/// Parses the stream of one acquisition, which is made of 8-byte records. Bits 0 to 49 are ten samples of 5 bits, the
/// first one lowest: four levels, then the trigger bit. Byte 7 has its bit 7 set, and below it a count: the levels
/// stayed as they were for 10 times that many samples before the record.
class Dm70StreamParser final : public WindowParser {
 public:
  using Record = std::uint64_t;

  Dm70StreamParser(const CaptureRun& run, WindowSize size, bool has_trigger)
      : WindowParser(run, {run.writers, size, HISTORY_CAPACITY}), has_trigger_(has_trigger) {}

  Result<void> feed(ByteView bytes) override;

 private:
  static constexpr std::size_t HISTORY_CAPACITY = 1'000'000;

  RecordVerdict take_record(Record record);
  void take_level_changes(Record record);
  void take_each_sample(Record record);

  bool has_trigger_;

  RecordCutter<Record> records_;
  bool aligned_ = false;
  LevelWord levels_ = 0;
  int warm_up_left_ = 41;  ///< The stream's first samples are not the inputs' yet.
};

}  // namespace korvane::dm70
