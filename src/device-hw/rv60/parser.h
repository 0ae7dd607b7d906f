#pragma once

#include "device-hw/record_cutter.h"
#include "device-hw/window_parser.h"

namespace korvane::rv60 {

/// Parses the stream of one acquisition, which is made of 16-byte records. Bytes 0 to 14 are twelve samples of 10
/// bits, the first one lowest: nine levels, then the trigger bit. Byte 15 has its bit 7 set, and below it a count:
/// the levels stayed as they were for 12 times that many samples before the record.
class Rv60StreamParser final : public WindowParser {
 public:
  Rv60StreamParser(const CaptureRun& run, WindowSize size, bool has_trigger)
      : WindowParser(run, {run.writers, size}), has_trigger_(has_trigger) {}

  Result<void> feed(ByteView bytes) override;

 private:
  using Record = unsigned __int128;

  RecordVerdict take_record(Record record);
  void parse_record(Record record);
  void take_level_changes(Record record);
  void take_each_sample(Record record);

  bool has_trigger_;

  RecordCutter<Record> records_;
  LevelWord levels_ = 0;
  int warm_up_left_ = 13;  ///< The stream's first samples are not the inputs' yet.
  bool armed_ = false;     ///< The trigger bit has been low, so it is not left over from an earlier acquisition.
  bool triggered_ = false;
};

}  // namespace korvane::rv60
