// A group's stream is a grid of 16-byte records. When the transport loses bytes, the records go on at another phase:
// another offset modulo 16. Any bytes pass for samples, but the other records are mostly zeros and so give it away.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/bytes.h"

namespace korvane::tk800 {

inline constexpr std::size_t RECORD_SIZE = 16;
/// The stream is judged in windows of this many bytes.
inline constexpr std::size_t WINDOW_SIZE = 2048;

/// In the top two bits of a record's last byte.
enum class RecordType : std::uint8_t { samples, run, trigger, sync };

/// One record, as a little-endian number in two halves.
struct Record {
  static constexpr int SAMPLES = 7;
  static constexpr int SAMPLE_BITS = 18;

  std::uint64_t low;
  std::uint64_t high;

  static Record at(const std::uint8_t* bytes) {
    return {load_le<std::uint64_t>(bytes), load_le<std::uint64_t>(bytes + sizeof low)};
  }

  RecordType type() const { return static_cast<RecordType>(high >> 62); }
  /// Of a run: for how many records' worth of samples the levels stayed as they were.
  std::uint32_t run_count() const { return low & 0xFF'FFFF; }
  /// Of a trigger or sync record: a bit for each sample of the samples record that follows.
  std::uint8_t sample_flags() const { return low & 0xFF; }

  bool operator==(const Record&) const = default;
};

/// Whether the device could have sent this.
bool record_is_plausible(Record record);
/// Whether it is plausible and no samples record, which vouches for its phase.
inline bool is_proof(Record record) { return record.type() != RecordType::samples && record_is_plausible(record); }

/// What the whole records at one phase of a window look like.
struct PhaseTally {
  std::size_t phase = 0;
  unsigned impossible = 0;
  unsigned proofs = 0;

  bool plausible() const { return impossible <= 2; }
  bool operator==(const PhaseTally&) const = default;
};

using PhaseTallies = std::array<PhaseTally, RECORD_SIZE>;

PhaseTally tally_phase(ByteView window, std::size_t phase);
/// `tally_phase` of every phase, for about the price of two. `window` holds at most `WINDOW_SIZE` bytes.
PhaseTallies tally_phases(ByteView window);

/// The plausible phase with at least `minimum` proofs, and over twice as many as any other plausible one.
std::optional<PhaseTally> prove_phase(const PhaseTallies& tallies, unsigned minimum);

/// The end of the last proof at `phase`.
std::optional<std::size_t> end_of_last_proof(ByteView bytes, std::size_t phase);
/// The start of the first proof at `phase` that starts no earlier than `from`.
std::optional<std::size_t> start_of_first_proof(ByteView bytes, std::size_t phase, std::size_t from);

}  // namespace korvane::tk800
