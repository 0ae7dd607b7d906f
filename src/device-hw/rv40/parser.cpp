#include "device-hw/rv40/parser.h"

#include <bit>

namespace korvane::rv40 {
namespace {

constexpr std::uint16_t TRIGGER_BIT = 0x80;
constexpr std::uint16_t LEVEL_BITS = 0xC07F;

LevelWord levels_of(std::uint16_t word) { return (word & 0x7F) << 2 | word >> 14; }

Sample count_of(std::uint16_t word) { return word >> 8 & 0x3F; }

/// Four words, the first one lowest.
using Quad = std::uint64_t;

constexpr int WORD_BITS = 16;
constexpr Quad IN_EVERY_WORD = 0x0001'0001'0001'0001;
constexpr Quad HIGHEST_BITS = 0x8000 * IN_EVERY_WORD;

std::uint16_t word_of(Quad quad, int index) { return static_cast<std::uint16_t>(quad >> index * WORD_BITS); }

/// Bit 15 of each word that is not 0.
Quad nonzero_words(Quad quad) { return (((quad & ~HIGHEST_BITS) + ~HIGHEST_BITS) | quad) & HIGHEST_BITS; }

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

/// Takes four words at once where it can, and the others one by one.
void Rv40StreamParser::take_timed_words(ByteView words) {
  Sample position = position_;
  for (std::size_t at = 0; at < words.size();) {
    if (words.size() - at >= sizeof(Quad) && take_quad(position, load_le<Quad>(&words[at]))) {
      at += sizeof(Quad);
      continue;
    }
    if (window_.is_full(position)) break;
    const Word word = load_le<Word>(&words[at]);
    position += count_of(word);
    take_levels(position, word);
    at += sizeof(Word);
  }
  position_ = position;
}

/// Leaves words that may be the trigger, or complete the capture, to be taken one by one. Of the others only those
/// that change the levels reach the window, and the first, which the window compares itself.
inline bool Rv40StreamParser::take_quad(Sample& position, Quad quad) {
  // Each word's count, added to those of the words before it.
  const Quad counts = (quad >> 8 & 0x3F * IN_EVERY_WORD) * IN_EVERY_WORD;
  const auto position_of = [&](int index) { return position + static_cast<Sample>(word_of(counts, index)); };
  const Sample last = position_of(3);
  if (window_.is_full(last) || (!window_.is_open() && (quad & TRIGGER_BIT * IN_EVERY_WORD) != 0)) return false;

  window_.add(position_of(0), levels_of(word_of(quad, 0)));
  const Quad changed = (quad ^ quad << WORD_BITS) & LEVEL_BITS * IN_EVERY_WORD & ~Quad{0xFFFF};
  for (Quad words = nonzero_words(changed); words != 0; words &= words - 1) {
    const int index = std::countr_zero(words) / WORD_BITS;
    window_.add(position_of(index), levels_of(word_of(quad, index)));
  }
  position = last;
  return true;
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
