#pragma once

#include "device-hw/packed_parser.h"

namespace korvane::dm70 {

class Dm70Dialect {
 public:
  using Record = std::uint64_t;

  static constexpr int CHANNELS = 4;
  static constexpr int SAMPLES_PER_RECORD = 10;
  static constexpr int WARM_UP_SAMPLES = 41;
  static constexpr std::size_t HISTORY_CAPACITY = 1'000'000;
  static constexpr std::uint64_t MOST_SKIPPED_BYTES = 65536;
  /// The link is slow enough for that.
  static constexpr bool PUBLISHES_EVERY_BLOCK = true;

  bool is_triggered(bool trigger_bit, bool has_trigger) {
    aligned_ = true;
    return trigger_bit || !has_trigger;
  }

  /// The warm-up ends within a record, so a capture without a trigger has begun before this matters.
  bool awaits_trigger_bit() const { return true; }
  bool may_search() const { return !aligned_; }

 private:
  bool aligned_ = false;  ///< A record has been found.
};

using Dm70StreamParser = PackedStreamParser<Dm70Dialect>;

}  // namespace korvane::dm70
