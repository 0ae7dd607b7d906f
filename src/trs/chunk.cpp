#include "trs/chunk.h"

#include <climits>
#include <limits>

#include "trs/encoding.h"

namespace korvane {
namespace {

using Word = std::uint64_t;
constexpr Word ONE_PER_BYTE = 0x0101010101010101;
constexpr Word MORE_BITS = ONE_PER_BYTE * TRS_MORE_BIT;

/// Whether every transition ends, and within the longest encoding.
bool is_whole(ByteView bytes) {
  std::size_t unfinished = 0;  // Bytes since the latest end of a transition.
  std::size_t at = 0;
  for (; at + sizeof(Word) <= bytes.size(); at += sizeof(Word)) {
    const Word ends = ~load_le<Word>(&bytes[at]) & MORE_BITS;
    unfinished += std::countr_zero(ends) / CHAR_BIT;
    if (unfinished >= TRS_MAX_BYTES) return false;
    if (ends != 0) unfinished = std::countl_zero(ends) / CHAR_BIT;
  }
  for (; at < bytes.size(); ++at) {
    unfinished = bytes[at] & TRS_MORE_BIT ? unfinished + 1 : 0;
    if (unfinished == TRS_MAX_BYTES) return false;
  }
  return unfinished == 0;
}

/// The chunk of whole transitions, without its bytes.
std::optional<TrsChunk> described(Sample base, ByteView bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max() || !is_whole(bytes)) return std::nullopt;
  TrsChunk chunk{.base = base, .last = base};
  if (bytes.empty()) return chunk;
  const std::uint8_t* last = transition_start(bytes.data(), &bytes.back());
  chunk.last = decode_transition(last, base).sample;
  chunk.count = static_cast<std::uint32_t>(count_transitions(bytes));
  chunk.size = static_cast<std::uint32_t>(bytes.size());
  return chunk;
}

}  // namespace

std::optional<TrsChunk> TrsChunk::from_bytes(Sample base, ByteView bytes, ChunkArena& arena) {
  std::optional<TrsChunk> chunk = described(base, bytes);
  if (chunk && chunk->size > 0) chunk->data = arena.copy(bytes);
  return chunk;
}

std::optional<TrsChunk> TrsChunk::in_place(Sample base, ByteView bytes, const std::shared_ptr<const void>& owner) {
  std::optional<TrsChunk> chunk = described(base, bytes);
  if (chunk && chunk->size > 0) chunk->data = {owner, bytes.data()};
  return chunk;
}

const std::uint8_t* TrsChunk::find(const std::uint8_t* from, Sample sample) const {
  // Each transition counts from the base and shows where it ends, so the bytes can be bisected. The probes start near
  // `from` and move ever farther, as a caller that walks along the chunk usually wants one of the next few.
  const std::uint8_t* to = end();
  for (std::ptrdiff_t reach = 0; from < to; reach = 4 * reach + 8) {
    const std::uint8_t* probe = transition_start(from, from + std::min(reach, (to - from) / 2));
    const std::uint8_t* after = probe;
    if (decode_transition(after, base).sample < sample) {
      from = after;
    } else {
      to = probe;
    }
    reach = std::min(reach, to - from);
  }
  return from;
}

std::size_t count_transitions(ByteView bytes) {
  std::size_t unfinished = 0;
  std::size_t at = 0;
  for (; at + sizeof(Word) <= bytes.size(); at += sizeof(Word)) {
    // The product sums the eight bytes in its top one.
    unfinished += (load_le<Word>(&bytes[at]) & MORE_BITS) * ONE_PER_BYTE >> 56;
  }
  for (; at < bytes.size(); ++at) unfinished += bytes[at] & TRS_MORE_BIT;
  return bytes.size() - unfinished;
}

}  // namespace korvane
