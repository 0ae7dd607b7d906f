/*
 * Finds the offset at which a window's records line up, by counting those that keep the format's
 * rules and those that break them. `tally_phases` handles 16 offsets at once and must agree with
 * `tally_phase`, so a change to `record_is_plausible` has to be made in `count_row` as well.
 * `prove_phase` then picks a clear winner, and the last two functions look for proofs on one
 * phase's grid.
 */
#include "device-hw/tk800/grid.h"

namespace korvane::tk800 {
namespace {

/// One byte for each phase. A comparison gives -1 where it holds.
using Lanes = std::int8_t __attribute__((vector_size(RECORD_SIZE)));
using Counts = std::uint8_t __attribute__((vector_size(RECORD_SIZE)));

// A full window has 2048 / 16 = 128 records at phase 0. A lane would wrap to 0 after 255.
static_assert(WINDOW_SIZE / RECORD_SIZE <= 255, "a count must fit in its lane");

void count(PhaseTally& tally, Record record) {
  if (record.type() == RecordType::samples) return;
  ++(record_is_plausible(record) ? tally.proofs : tally.impossible);
}

/// Counts the 16 records that start at `row` and at the bytes after it, by the rules of `record_is_plausible`.
void count_row(const std::uint8_t* row, Counts& impossible, Counts& proofs) {
  const auto byte = [&](std::size_t index) { return load_le<Lanes>(row + index); };
  const Lanes last = byte(RECORD_SIZE - 1);
  Lanes padding = last & 0x3F;
#pragma GCC unroll 12
  // Bytes 3 to 14 and the low six bits of byte 15 must be zero in a run, trigger or sync record.
  for (std::size_t index = 3; index < RECORD_SIZE - 1; ++index) padding |= byte(index);

  const Lanes upper_count = byte(1) | byte(2);
  const Lanes is_run = last >= 0x40;
  const Lanes has_flags = last < 0;
  const Lanes is_sound_run = is_run & ((byte(0) | upper_count) != 0);
  const Lanes is_proof = (padding == 0) & (is_sound_run | (has_flags & (upper_count == 0)));
  // Lanes that hold are -1, so subtracting them adds one.
  proofs -= std::bit_cast<Counts>(is_proof);
  impossible -= std::bit_cast<Counts>((is_run | has_flags) & ~is_proof);
}

}  // namespace

bool record_is_plausible(Record record) {
  if (record.type() == RecordType::samples) return true;
  if (record.high << 2 != 0) return false;
  if (record.type() == RecordType::run) return record.low == record.run_count() && record.low != 0;
  return record.low == record.sample_flags();
}

PhaseTally tally_phase(ByteView window, std::size_t phase) {
  PhaseTally tally{.phase = phase};
  for (std::size_t at = phase; at + RECORD_SIZE <= window.size(); at += RECORD_SIZE) {
    count(tally, Record::at(&window[at]));
  }
  return tally;
}

PhaseTallies tally_phases(ByteView window) {
  Counts impossible{};
  Counts proofs{};
  std::size_t row = 0;
  // `count_row` loads 16 bytes from as far on as `row` + 15, so it reads 31 bytes and needs more
  // than one record's length.
  for (; row + 2 * RECORD_SIZE <= window.size(); row += RECORD_SIZE) count_row(&window[row], impossible, proofs);

  PhaseTallies tallies;
  for (std::size_t phase = 0; phase < RECORD_SIZE; ++phase) {
    tallies[phase] = {phase, impossible[phase], proofs[phase]};
    // Only some phases have a whole record in the last row.
    if (row + phase + RECORD_SIZE <= window.size()) count(tallies[phase], Record::at(&window[row + phase]));
  }
  return tallies;
}

std::optional<PhaseTally> prove_phase(const PhaseTallies& tallies, unsigned minimum) {
  PhaseTally best;
  unsigned second_best = 0;
  for (const PhaseTally& tally : tallies) {
    if (!tally.plausible()) continue;
    second_best = std::max(second_best, std::min(tally.proofs, best.proofs));
    if (tally.proofs > best.proofs) best = tally;
  }
  // 11 proofs against 5 win, 10 against 5 do not. With no proofs at all 0 <= 0 holds, so even a
  // `minimum` of 0 yields none.
  if (best.proofs < minimum || best.proofs <= 2 * second_best) return std::nullopt;
  return best;
}

std::optional<std::size_t> end_of_last_proof(ByteView bytes, std::size_t phase) {
  std::optional<std::size_t> end;
  for (std::size_t at = phase; at + RECORD_SIZE <= bytes.size(); at += RECORD_SIZE) {
    if (is_proof(Record::at(&bytes[at]))) end = at + RECORD_SIZE;
  }
  return end;
}

std::optional<std::size_t> start_of_first_proof(ByteView bytes, std::size_t phase, std::size_t from) {
  // Steps from `phase` and not from `from`, to stay on the grid: phase 3 with `from` 20 tests 35
  // first.
  for (std::size_t at = phase; at + RECORD_SIZE <= bytes.size(); at += RECORD_SIZE) {
    if (at >= from && is_proof(Record::at(&bytes[at]))) return at;
  }
  return std::nullopt;
}

}  // namespace korvane::tk800
