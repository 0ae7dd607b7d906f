/*
 * Works out where a capture begins in the ring memory and turns the memory into level changes in
 * the order of time. The parser receives the memory from byte 0, not from the origin, so it holds
 * back the bytes before the origin and parses them after the last byte has come.
 */
#include "device-hw/nx/parser.h"

#include <bit>

#include "device-hw/bits.h"

namespace korvane::nx {
namespace {

constexpr Sample SAMPLES_PER_BYTE = 2;
constexpr std::uint8_t IN_BOTH_SAMPLES = 0x11;

/// A differential pair arrives inverted on one of its channels.
std::uint8_t inverted_channels(const NxConfig& config) {
  const auto [pair01, pair23] = config.diff_pairs();
  return bit(0, pair01) | bit(3, pair23);
}

}  // namespace

/// From bit 4 on, the word counts the memory words before the trigger's. The highest of its bits 1 to 3 that is set
/// says by how many samples the trigger came earlier.
Result<RingLayout> RingLayout::decode(std::uint32_t trigger_word, const NxConfig& config) {
  const Sample earlier = std::bit_width(trigger_word >> 1 & 7);
  const Sample ring_words = config.depth / SAMPLES_PER_WORD;
  const Sample trigger = (trigger_word >> 4) + 1;
  Sample first = trigger - config.pre_trigger_words();
  // With 64,000 ring words and 2 words before the trigger, the trigger word 0 gives trigger 1 and
  // first -1, which wraps to 64,000. That is the memory's very end, a valid origin: all bytes are
  // then held back and parsed last.
  if (first < 0) first += ring_words + 1;

  const Sample origin = first * SAMPLES_PER_WORD / SAMPLES_PER_BYTE;
  if (first > ring_words) {
    return fail("the origin, byte {}, lies outside the {} bytes of the capture", origin,
                config.depth / SAMPLES_PER_BYTE);
  }
  const Sample words_before = trigger >= first ? trigger - first : trigger - first + ring_words;
  return RingLayout{static_cast<std::size_t>(origin), words_before * SAMPLES_PER_WORD - earlier};
}

NxStreamParser::NxStreamParser(const CaptureRun& run, const NxConfig& config, std::size_t origin)
    : WindowParser(run, {run.writers, {.post = config.depth}}),
      origin_(origin),
      bytes_left_(config.depth / SAMPLES_PER_BYTE),
      inversion_(inverted_channels(config) * IN_BOTH_SAMPLES) {}

Result<void> NxStreamParser::feed(ByteView bytes) {
  // Bytes beyond the capture's depth are dropped. Once none are left to come, further calls return
  // early, so the held-back bytes are parsed only once.
  bytes = bytes.first(std::min(bytes.size(), bytes_left_));
  if (bytes.empty()) return {};
  bytes_left_ -= bytes.size();

  const std::size_t before_origin = std::min(bytes.size(), origin_ - newest_.size());
  append(newest_, bytes.first(before_origin));
  parse_samples(bytes.subspan(before_origin));
  if (bytes_left_ == 0) parse_samples(newest_);
  return {};
}

void NxStreamParser::parse_samples(ByteView bytes) {
  if (!bytes.empty() && !window_.is_open()) window_.open(0, (bytes[0] ^ inversion_) >> 4, 0);
  // Matches no byte, so the first byte of each call is always added.
  int unchanged = -1;
  Sample position = position_;
  for (const std::uint8_t byte : bytes) {
    if (byte != unchanged) {
      const LevelWord samples = byte ^ inversion_;
      window_.add(position, samples >> 4);
      window_.add(position + 1, samples & 0x0F);
      // The next byte can be skipped if both its samples equal this one's later sample: after
      // 0x35, a 0x55 changes nothing. Raw bytes can be compared because the inversion is the same
      // for both halves.
      unchanged = (byte & 0x0F) * IN_BOTH_SAMPLES;
    }
    position += SAMPLES_PER_BYTE;
  }
  position_ = position;
}

}  // namespace korvane::nx
