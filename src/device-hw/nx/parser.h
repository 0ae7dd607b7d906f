#pragma once

#include "device-hw/nx/config.h"
#include "device-hw/window_parser.h"

namespace korvane::nx {

/// Where a capture lies in the device's memory, which is a ring.
struct RingLayout {
  /// From the word that the device sends at its trigger. Fails for one that points outside the memory.
  static Result<RingLayout> decode(std::uint32_t trigger_word, const NxConfig& config);

  std::size_t origin;  ///< The byte with the first sample. Those before it hold the newest samples.
  Sample trigger_sample;
};

/// Parses the memory as the device sends it, from its byte 0 on. A byte holds two samples, the earlier one in its
/// upper half; bit n of a sample is channel n. The writers must be empty.
class NxStreamParser final : public WindowParser {
 public:
  NxStreamParser(const CaptureRun& run, const NxConfig& config, std::size_t origin);

  Result<void> feed(ByteView bytes) override;

  /// How much of the memory is still to come.
  std::size_t bytes_left() const { return bytes_left_; }

 private:
  void parse_samples(ByteView bytes);

  std::size_t origin_;
  std::size_t bytes_left_;
  std::uint8_t inversion_;  ///< For both samples of a byte.
  Bytes newest_;            ///< It continues the capture only from the memory's very end.
};

}  // namespace korvane::nx
