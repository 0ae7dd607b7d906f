#pragma once

#include "device-hw/record_cutter.h"
#include "device-hw/rv_config.h"
#include "device-hw/window_parser.h"

namespace korvane::rv40 {

/// Parses the stream of one acquisition, which is made of 16-bit words, low byte first. Bits 0 to 6 are channels 2 to
/// 8, and bit 7 is set from the trigger on. Bits 8 to 13 count the samples since the previous word, and bits 14 and 15
/// are channels 0 and 1. The device knows nothing of state mode: the clock's edges are found here.
class Rv40StreamParser final : public WindowParser {
 public:
  Rv40StreamParser(const CaptureRun& run, WindowSize size, bool has_trigger, StateEdge state_edge = StateEdge::none,
                   Channel clock_channel = 8)
      : WindowParser(run, {run.writers, size}),
        has_trigger_(has_trigger),
        state_edge_(state_edge),
        clock_channel_(clock_channel) {}

  Result<void> feed(ByteView bytes) override;

 private:
  using Word = std::uint16_t;

  void take_timed_words(ByteView words);
  bool take_quad(Sample& position, std::uint64_t quad);
  void take_clocked_word(Word word);
  void take_levels(Sample position, Word word);
  bool is_clock_edge(LevelWord levels);

  bool has_trigger_;
  StateEdge state_edge_;
  Channel clock_channel_;

  RecordCutter<Word> words_;
  std::optional<bool> clock_level_;
};

}  // namespace korvane::rv40
