/*
 * Decodes the DM70's 64-bit records into level changes for the capture window. A record holds ten
 * 5-bit samples from bit 0 up, a run count in bits 56 to 62 and a marker in bit 63. `take_record`
 * checks the marker, advances the position over the run, and then picks a fast path that looks at
 * changes only or a slow one that visits each sample. `position_` and `levels_` carry over from
 * record to record.
 */
#include "device-hw/dm70/parser.h"

#include <bit>

namespace korvane::dm70 {
namespace {

using Record = Dm70StreamParser::Record;

constexpr int SAMPLES_PER_RECORD = 10;
constexpr int SAMPLE_BITS = 5;
constexpr LevelWord LEVELS = 0x0F;
constexpr LevelWord TRIGGER_BIT = 0x10;
constexpr Record ALIGNMENT_MARKER = Record{1} << 63;
constexpr std::uint64_t MOST_SKIPPED_BYTES = 65536;

// A geometric series: (2^50 - 1) / 31 has a one at bits 0, 5, 10 and so on up to 45, so
// multiplying by a 5-bit mask copies it into each sample.
constexpr Record IN_EVERY_SAMPLE = ((Record{1} << SAMPLES_PER_RECORD * SAMPLE_BITS) - 1) / ((1 << SAMPLE_BITS) - 1);
constexpr Record ALL_LEVELS = LEVELS * IN_EVERY_SAMPLE;
constexpr Record ALL_TRIGGER_BITS = TRIGGER_BIT * IN_EVERY_SAMPLE;

/// The bits above the sample's five are the following samples'.
LevelWord sample_of(Record record, int index) { return static_cast<LevelWord>(record >> index * SAMPLE_BITS); }

Sample run_count(Record record) { return static_cast<Sample>(record >> 56 & 0x7F); }

}  // namespace

Result<void> Dm70StreamParser::feed(ByteView bytes) {
  return records_.feed(bytes, [this](Record record) { return take_record(record); });
}

inline RecordVerdict Dm70StreamParser::take_record(Record record) {
  if (done()) return RecordVerdict::unwanted;
  if ((record & ALIGNMENT_MARKER) == 0) {
    // Bytes are skipped only before the first good record; after that, a missing marker is an
    // error.
    const bool searching = !aligned_ && records_.skipped_bytes() < MOST_SKIPPED_BYTES;
    return searching ? RecordVerdict::skip_byte : RecordVerdict::misaligned;
  }
  aligned_ = true;
  // The run stands for tens of samples without a change: a count of 5 moves on by 50.
  position_ += SAMPLES_PER_RECORD * run_count(record);
  // Without a trigger bit after the warm-up, no sample of this record can open the window.
  const bool only_waiting = has_trigger_ && warm_up_left_ == 0 && (record & ALL_TRIGGER_BITS) == 0;
  if (window_.is_open() || only_waiting) {
    take_level_changes(record);
  } else {
    take_each_sample(record);
  }
  position_ += SAMPLES_PER_RECORD;
  levels_ = sample_of(record, SAMPLES_PER_RECORD - 1) & LEVELS;
  return RecordVerdict::taken;
}

void Dm70StreamParser::take_level_changes(Record record) {
  // Puts each sample's predecessor in its place, with the last levels of the previous record
  // before the first.
  const Record samples_before = record << SAMPLE_BITS | levels_;
  // A sample's changed bits carry into its trigger bit's place, which leaves one bit per changed sample.
  Record changed = (((record ^ samples_before) & ALL_LEVELS) + ALL_LEVELS) & ALL_TRIGGER_BITS;
  for (; changed != 0; changed &= changed - 1) {
    // Bit 14 is the trigger place of sample 2, and 14 / 5 gives 2.
    const int index = std::countr_zero(changed) / SAMPLE_BITS;
    window_.add(position_ + 1 + index, sample_of(record, index) & LEVELS);
  }
}

void Dm70StreamParser::take_each_sample(Record record) {
  for (int index = 0; index < SAMPLES_PER_RECORD; ++index) {
    const LevelWord sample = sample_of(record, index);
    const Sample position = position_ + 1 + index;
    const bool triggered = !has_trigger_ || (sample & TRIGGER_BIT) != 0;
    if (warm_up_left_ > 0) {
      // Warm-up samples are dropped, and a trigger bit among them is ignored, but they still count
      // in the position.
      --warm_up_left_;
    } else if (triggered && !window_.is_open()) {
      run_.trigger(window_, position, sample & LEVELS, has_trigger_);
    } else {
      window_.add(position, sample & LEVELS);
    }
  }
}

}  // namespace korvane::dm70
