#include "device-hw/rv40/parser.h"

namespace korvane::rv40 {
namespace {

constexpr std::uint16_t TRIGGER_BIT = 0x80;

LevelWord levels_of(std::uint16_t word) { return (word & 0x7F) << 2 | word >> 14; }

Sample count_of(std::uint16_t word) { return word >> 8 & 0x3F; }

}  // namespace

Result<void> Rv40StreamParser::feed(ByteView bytes) {
  return words_.feed(bytes, [this](Word word) {
    if (done()) return RecordVerdict::unwanted;
    parse_word(word);
    return RecordVerdict::taken;
  });
}

inline void Rv40StreamParser::parse_word(Word word) {
  const LevelWord levels = levels_of(word);
  const bool timing_mode = state_edge_ == StateEdge::none;
  if (!timing_mode && !is_clock_edge(levels)) return;
  position_ += timing_mode ? count_of(word) : 1;
  if (!window_.is_open() && (word & TRIGGER_BIT) != 0) {
    run_.trigger(window_, position_, levels, has_trigger_);
  } else {
    window_.add(position_, levels);
  }
}

bool Rv40StreamParser::is_clock_edge(LevelWord levels) {
  const bool level = (levels >> clock_channel_ & 1) != 0;
  const std::optional<bool> before = std::exchange(clock_level_, level);
  if (state_edge_ == StateEdge::both) return before != level;
  return before == !level && level == (state_edge_ == StateEdge::rising);
}

}  // namespace korvane::rv40
