#include "device-hw/rv60/parser.h"

namespace korvane::rv60 {
namespace {

using Record = unsigned __int128;

constexpr int SAMPLES_PER_RECORD = 12;
constexpr int SAMPLE_BITS = 10;
constexpr LevelWord LEVELS = 0x1FF;
constexpr LevelWord TRIGGER_BIT = 0x200;
constexpr std::uint8_t ALIGNMENT_MARKER = 0x80;
constexpr std::uint8_t RUN_COUNT = 0x7F;
constexpr std::uint64_t MOST_SKIPPED_BYTES = 1'048'575;

constexpr Record in_every_sample(LevelWord bits) {
  Record mask = 0;
  for (int index = 0; index < SAMPLES_PER_RECORD; ++index) mask = mask << SAMPLE_BITS | bits;
  return mask;
}

constexpr Record ALL_LEVELS = in_every_sample(LEVELS);
constexpr Record ALL_TRIGGER_BITS = in_every_sample(TRIGGER_BIT);

/// The bits above the sample's ten are the following samples'.
LevelWord sample_of(Record record, int index) { return static_cast<LevelWord>(record >> index * SAMPLE_BITS); }

std::uint8_t last_byte(Record record) { return static_cast<std::uint8_t>(record >> 120); }

int lowest_bit(Record bits) {
  const auto low = static_cast<std::uint64_t>(bits);
  const auto high = static_cast<std::uint64_t>(bits >> 64);
  return std::countr_zero(low) + (low == 0) * std::countr_zero(high);
}

}  // namespace

Result<void> Rv60StreamParser::feed(ByteView bytes) {
  return records_.feed(bytes, [this](Record record) { return take_record(record); });
}

inline RecordVerdict Rv60StreamParser::take_record(Record record) {
  if (done()) return RecordVerdict::unwanted;
  if ((last_byte(record) & ALIGNMENT_MARKER) == 0) {
    const bool searching = !triggered_ && records_.skipped_bytes() <= MOST_SKIPPED_BYTES;
    return searching ? RecordVerdict::skip_byte : RecordVerdict::misaligned;
  }
  parse_record(record);
  return RecordVerdict::taken;
}

void Rv60StreamParser::parse_record(Record record) {
  position_ += SAMPLES_PER_RECORD * (last_byte(record) & RUN_COUNT);
  const bool only_waiting = armed_ && !triggered_ && warm_up_left_ == 0 && (record & ALL_TRIGGER_BITS) == 0;
  if (window_.is_open() || only_waiting) {
    take_level_changes(record);
  } else {
    take_each_sample(record);
  }
  position_ += SAMPLES_PER_RECORD;
  levels_ = sample_of(record, SAMPLES_PER_RECORD - 1) & LEVELS;
}

void Rv60StreamParser::take_level_changes(Record record) {
  const Record samples_before = record << SAMPLE_BITS | levels_;
  // A sample's changed bits carry into its trigger bit's place, which leaves one bit per changed sample.
  Record changed = (((record ^ samples_before) & ALL_LEVELS) + ALL_LEVELS) & ALL_TRIGGER_BITS;
  for (; changed != 0; changed &= changed - 1) {
    const int index = lowest_bit(changed) / SAMPLE_BITS;
    window_.add(position_ + 1 + index, sample_of(record, index) & LEVELS);
  }
}

void Rv60StreamParser::take_each_sample(Record record) {
  for (int index = 0; index < SAMPLES_PER_RECORD; ++index) {
    const LevelWord sample = sample_of(record, index);
    const Sample position = position_ + 1 + index;
    if ((sample & TRIGGER_BIT) == 0) {
      armed_ = true;
    } else if (armed_) {
      triggered_ = true;
    }
    if (warm_up_left_ > 0) {
      --warm_up_left_;
    } else if (triggered_ && !window_.is_open()) {
      run_.trigger(window_, position, sample & LEVELS, has_trigger_);
    } else {
      window_.add(position, sample & LEVELS);
    }
  }
}

}  // namespace korvane::rv60
