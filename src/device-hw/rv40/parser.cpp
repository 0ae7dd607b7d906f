#include "device-hw/rv40/parser.h"

namespace korvane::rv40 {
namespace {

constexpr std::uint16_t TRIGGER_BIT = 0x80;

LevelWord levels_of(std::uint16_t word) { return (word & 0x7F) << 2 | word >> 14; }

Sample count_of(std::uint16_t word) { return word >> 8 & 0x3F; }

}  // namespace

inline void Rv40StreamParser::take_levels(Sample position, Word word) {
  if (!window_.is_open() && (word & TRIGGER_BIT) != 0) {
    run_.trigger(window_, position, levels_of(word), has_trigger_);
  } else {
    window_.add(position, levels_of(word));
  }
}

Result<void> Rv40StreamParser::feed(ByteView bytes) {
  words_.feed_whole(bytes, [this](ByteView words) {
    if (state_edge_ == StateEdge::none) {
      take_timed_words(words);
    } else {
      for (std::size_t at = 0; at < words.size() && !done(); at += sizeof(Word)) {
        take_clocked_word(load_le<Word>(&words[at]));
      }
    }
  });
  return {};
}

/// Most words only count, so the position stays in a register until one changes the levels.
void Rv40StreamParser::take_timed_words(ByteView words) {
  Sample position = position_;
  for (std::size_t at = 0; at < words.size() && !window_.is_full(position); at += sizeof(Word)) {
    const Word word = load_le<Word>(&words[at]);
    position += count_of(word);
    take_levels(position, word);
  }
  position_ = position;
}

void Rv40StreamParser::take_clocked_word(Word word) {
  if (!is_clock_edge(levels_of(word))) return;
  take_levels(++position_, word);
}

bool Rv40StreamParser::is_clock_edge(LevelWord levels) {
  const bool level = (levels >> clock_channel_ & 1) != 0;
  const std::optional<bool> before = std::exchange(clock_level_, level);
  if (state_edge_ == StateEdge::both) return before != level;
  return before == !level && level == (state_edge_ == StateEdge::rising);
}

}  // namespace korvane::rv40
