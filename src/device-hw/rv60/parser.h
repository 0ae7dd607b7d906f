#pragma once

#include "device-hw/capture_run.h"
#include "device-hw/parse_lane.h"

namespace korvane::rv60 {

/// Parses the stream of one acquisition, which is made of 16-byte records. Bytes 0 to 14 are twelve samples of 10
/// bits, the first one lowest: nine levels, then the trigger bit. Byte 15 has its bit 7 set, and below it a count:
/// the levels stayed as they were for 12 times that many samples before the record.
class Rv60StreamParser final : public StreamParser {
 public:
  Rv60StreamParser(const CaptureRun& run, WindowSize size, bool has_trigger)
      : run_(run), window_(run.writers, size), has_trigger_(has_trigger) {}

  Result<void> feed(ByteView bytes) override;
  void settle(bool publish) override { run_.settle(window_, position_, publish); }
  bool done() const override { return window_.is_full(position_); }

 private:
  using Record = unsigned __int128;

  /// Returns how many of the bytes it is through with.
  Result<std::size_t> parse_records(ByteView bytes);
  void parse_record(Record record);
  void take_level_changes(Record record);
  void take_each_sample(Record record);

  const CaptureRun& run_;
  CaptureWindow window_;
  bool has_trigger_;

  Bytes carry_;  ///< The beginning of a record.
  std::uint64_t stream_bytes_ = 0;
  std::uint64_t skipped_bytes_ = 0;

  Sample position_ = 0;  ///< Of the last sample parsed.
  LevelWord levels_ = 0;
  int warm_up_left_ = 13;  ///< The stream's first samples are not the inputs' yet.
  bool armed_ = false;     ///< The trigger bit has been low, so it is not left over from an earlier acquisition.
  bool triggered_ = false;
};

}  // namespace korvane::rv60
