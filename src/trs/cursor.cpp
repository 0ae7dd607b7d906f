/*
 * Moves a reading position through a snapshot's chunks. A seek bisects the chunk list, enters the
 * chunk it finds and then looks among that chunk's bytes. enter_chunk sets the position, end, base
 * and ordinal together, as decoding and counting rely on all four belonging to one chunk. With no
 * chunks the pointers stay null and equal, which reads as the end.
 */
#include "trs/cursor.h"

namespace korvane {

TrsCursor::TrsCursor(TrsSnapshotPtr snapshot) : snapshot_(std::move(snapshot)) {
  if (!snapshot_->chunks.empty()) enter_chunk(0);
}

void TrsCursor::seek(Sample sample) {
  const auto chunks = snapshot_->chunks;
  // The first chunk whose last sample reaches `sample` must hold the transition sought.
  const auto chunk = std::ranges::lower_bound(chunks, sample, {}, &TrsChunk::last);
  if (chunk == chunks.end()) return move_to_end();
  enter_chunk(chunk - chunks.begin());
  at_ = chunk->find(at_, sample);
  // enter_chunk has set the ordinal to that of the chunk's first transition, so only those skipped
  // within the chunk are added.
  ordinal_ += count_transitions({chunk->begin(), at_});
}

void TrsCursor::seek_ordinal(std::uint64_t ordinal) {
  if (ordinal >= snapshot_->count) return move_to_end();
  const auto chunks = snapshot_->chunks;
  // upper_bound yields the chunk after the right one. With first ordinals 0, 282 and 290, ordinal
  // 285 gives index 2, so chunk 1 is entered and 3 transitions are scanned.
  enter_chunk(std::ranges::upper_bound(chunks, ordinal, {}, &TrsChunk::first) - chunks.begin() - 1);
  scan(ordinal - ordinal_, [](Sample, bool) {});
}

std::uint64_t TrsCursor::count_before(Sample sample) const {
  TrsCursor there = *this;
  there.seek(sample);
  // The maximum gives 0 for a sample behind the cursor, where the unsigned difference would wrap.
  return std::max(there.ordinal_, ordinal_) - ordinal_;
}

bool TrsCursor::level() const {
  const auto before = TrsCursor(*this).prev();
  return before ? before->level : snapshot_->initial_level();
}

std::optional<Transition> TrsCursor::prev() {
  if (ordinal_ == 0) return std::nullopt;
  // Kept in a local, as enter_chunk overwrites `ordinal_`.
  const std::uint64_t ordinal = ordinal_ - 1;
  if (ordinal < snapshot_->chunks[chunk_].first) {
    enter_chunk(chunk_ - 1);
    at_ = end_;
  }
  // The byte before the cursor is the last of the previous transition, from which its start is
  // found.
  at_ = transition_start(snapshot_->chunks[chunk_].begin(), at_ - 1);
  ordinal_ = ordinal;
  // Decoding moves a copy, so that `at_` stays on the transition for `next`.
  const std::uint8_t* at = at_;
  const auto [sample, level] = decode_transition(at, base_);
  return Transition{sample, level, ordinal == 0, ordinal + 1 == snapshot_->count};
}

void TrsCursor::enter_chunk(std::size_t chunk) {
  const TrsChunk& entered = snapshot_->chunks[chunk];
  chunk_ = chunk;
  at_ = entered.begin();
  end_ = entered.end();
  base_ = entered.base;
  ordinal_ = entered.first;
}

bool TrsCursor::enter_next_chunk() {
  if (chunk_ + 1 >= snapshot_->chunks.size()) return false;
  enter_chunk(chunk_ + 1);
  return true;
}

void TrsCursor::move_to_end() {
  if (snapshot_->chunks.empty()) return;
  enter_chunk(snapshot_->chunks.size() - 1);
  at_ = end_;
  ordinal_ = snapshot_->count;
}

}  // namespace korvane
