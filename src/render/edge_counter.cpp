#include "render/edge_counter.h"

#include <cmath>

#include "core/saturate.h"
#include "trs/encoding.h"

namespace korvane {
namespace {

/// The first sample at or after `position`.
Sample sample_from(double position) { return saturate_cast<Sample>(std::ceil(position)); }

double span_of(const TrsChunk& chunk) { return static_cast<double>(saturating_sub(chunk.last, chunk.base)); }

/// How many of the chunk's transitions would lie before `position` if they were evenly spread.
std::uint32_t estimate_before(const TrsChunk& chunk, double position) {
  const double fraction = (position - static_cast<double>(chunk.base)) / std::max(span_of(chunk), 1.0);
  return std::min(saturate_cast<std::uint32_t>(fraction * chunk.count), chunk.count);
}

}  // namespace

EdgeCounter::EdgeCounter(const TrsSnapshot& snapshot, double start, double spp) : snapshot_(snapshot), spp_(spp) {
  const Sample sample = sample_from(start);
  const auto chunk = std::ranges::lower_bound(snapshot.chunks, sample, {}, &TrsChunk::last);
  enter_chunk(chunk - snapshot.chunks.begin());
  if (chunk == snapshot.chunks.end()) return;
  at_ = chunk->begin();
  const std::uint8_t* from = at_;
  // The record of the initial level is no edge, so it is passed even when the row starts before it.
  if (chunk_ == 0) decode_transition(from, chunk->base);
  read_until(chunk->find(from, sample));
}

void EdgeCounter::advance(double position) {
  const Sample sample = sample_from(position);
  if (next_edge_ >= sample) return;
  if (snapshot_.chunks[chunk_].last < sample) {
    const std::size_t found = find_chunk(sample);
    stride_ = found - chunk_;
    enter_chunk(found);
    if (next_edge_ >= sample) return;
  }
  const TrsChunk& chunk = snapshot_.chunks[chunk_];
  if (at_) return read_until(chunk.find(at_, sample));
  const std::uint32_t estimate = estimate_before(chunk, position);
  if (estimate == chunk.count) return enter_chunk(chunk_ + 1);
  transitions_ = std::max(transitions_, chunk.first + estimate);
}

/// The first chunk after the current one that reaches `sample`. Columns are equally wide, so the search spreads out
/// from where a jump like the previous one would land: that touches far less memory than bisecting the whole list.
std::size_t EdgeCounter::find_chunk(Sample sample) const {
  const auto chunks = snapshot_.chunks;
  std::size_t low = std::min(chunk_ + stride_, chunks.size());
  std::size_t high = low;
  for (std::size_t reach = 1; high < chunks.size() && chunks[high].last < sample; reach *= 2) {
    low = high + 1;
    high = std::min(high + reach, chunks.size());
  }
  // The current chunk falls short of `sample`, which ends this loop.
  for (std::size_t reach = 1; chunks[low - 1].last >= sample; reach *= 2) {
    high = low - 1;
    low -= std::min(reach, high - chunk_);
  }
  const auto between = chunks.subspan(low, high - low);
  return low + (std::ranges::lower_bound(between, sample, {}, &TrsChunk::last) - between.begin());
}

void EdgeCounter::enter_chunk(std::size_t chunk) {
  chunk_ = chunk;
  if (chunk == snapshot_.chunks.size()) {
    transitions_ = snapshot_.count;
    next_edge_ = NO_EDGE;
    return;
  }
  const TrsChunk& entered = snapshot_.chunks[chunk];
  transitions_ = entered.first;
  next_edge_ = entered.base;
  at_ = span_of(entered) < spp_ ? nullptr : entered.begin();
}

/// Counts the current chunk's transitions up to the one that begins at `until`.
void EdgeCounter::read_until(const std::uint8_t* until) {
  const TrsChunk& chunk = snapshot_.chunks[chunk_];
  if (until == chunk.end()) return enter_chunk(chunk_ + 1);
  transitions_ += count_transitions({at_, until});
  at_ = until;
  next_edge_ = decode_transition(until, chunk.base).sample;
}

}  // namespace korvane
