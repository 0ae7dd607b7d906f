#pragma once

#include "device-hw/packed_parser.h"

namespace korvane::rv60 {

class Rv60Dialect {
 public:
  using Record = unsigned __int128;

  static constexpr int CHANNELS = 9;
  static constexpr int SAMPLES_PER_RECORD = 12;
  static constexpr int WARM_UP_SAMPLES = 13;
  static constexpr std::size_t HISTORY_CAPACITY = 8'000'000;
  static constexpr std::uint64_t MOST_SKIPPED_BYTES = 1 << 20;
  static constexpr bool PUBLISHES_EVERY_BLOCK = false;

  /// The device sets the bit also for a capture without a trigger.
  bool is_triggered(bool trigger_bit, bool /*has_trigger*/) {
    if (!trigger_bit) armed_ = true;
    if (trigger_bit && armed_) triggered_ = true;
    return triggered_;
  }

  bool awaits_trigger_bit() const { return armed_ && !triggered_; }
  bool may_search() const { return !triggered_; }

 private:
  bool armed_ = false;  ///< The trigger bit has been low, so it is not left over from an earlier acquisition.
  bool triggered_ = false;
};

using Rv60StreamParser = PackedStreamParser<Rv60Dialect>;

}  // namespace korvane::rv60
