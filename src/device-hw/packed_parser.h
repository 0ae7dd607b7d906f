#pragma once

#include <bit>

#include "device-hw/record_cutter.h"
#include "device-hw/window_parser.h"

namespace korvane {

/// Parses one acquisition of an RV60 or a DM70. Their records begin with samples, the first one lowest, each of which
/// is the channels' levels and then the trigger bit. The last byte has its bit 7 set, and below it a count: the levels
/// stayed as they were for that many records' time before this one.
///
/// `Dialect` has the sizes, and follows the stream to say what its trigger bits mean and when records are searched for.
template <typename Dialect>
class PackedStreamParser final : public WindowParser {
 public:
  using Record = typename Dialect::Record;

  PackedStreamParser(const CaptureRun& run, WindowSize size, bool has_trigger)
      : WindowParser(run, {run.writers, size, Dialect::HISTORY_CAPACITY}), has_trigger_(has_trigger) {}

  Result<void> feed(ByteView bytes) override {
    return records_.feed(bytes, [this](Record record) { return take_record(record); });
  }

  bool publishes_every_block() const override { return Dialect::PUBLISHES_EVERY_BLOCK; }

 private:
  static constexpr int SAMPLES = Dialect::SAMPLES_PER_RECORD;
  static constexpr int SAMPLE_BITS = Dialect::CHANNELS + 1;
  static constexpr LevelWord TRIGGER_BIT = 1 << Dialect::CHANNELS;
  static constexpr LevelWord LEVELS = TRIGGER_BIT - 1;
  static constexpr std::uint8_t ALIGNMENT_MARKER = 0x80;
  static constexpr std::uint8_t RUN_COUNT = 0x7F;

  static constexpr Record IN_EVERY_SAMPLE = ((Record{1} << SAMPLES * SAMPLE_BITS) - 1) / ((1 << SAMPLE_BITS) - 1);
  static constexpr Record ALL_LEVELS = LEVELS * IN_EVERY_SAMPLE;
  static constexpr Record ALL_TRIGGER_BITS = TRIGGER_BIT * IN_EVERY_SAMPLE;

  /// The bits above the sample's own are the following samples'.
  static LevelWord sample_of(Record record, int index) { return static_cast<LevelWord>(record >> index * SAMPLE_BITS); }

  static int lowest_bit(std::uint64_t bits) { return std::countr_zero(bits); }
  static int lowest_bit(unsigned __int128 bits) {
    const auto low = static_cast<std::uint64_t>(bits);
    return lowest_bit(low) + (low == 0) * lowest_bit(static_cast<std::uint64_t>(bits >> 64));
  }

  RecordVerdict take_record(Record record) {
    if (done()) return RecordVerdict::unwanted;
    const auto last_byte = static_cast<std::uint8_t>(record >> 8 * (sizeof record - 1));
    if ((last_byte & ALIGNMENT_MARKER) == 0) {
      const bool searching = dialect_.may_search() && records_.skipped_bytes() < Dialect::MOST_SKIPPED_BYTES;
      return searching ? RecordVerdict::skip_byte : RecordVerdict::misaligned;
    }

    position_ += SAMPLES * (last_byte & RUN_COUNT);
    const bool only_waiting = warm_up_left_ == 0 && dialect_.awaits_trigger_bit() && (record & ALL_TRIGGER_BITS) == 0;
    if (window_.is_open() || only_waiting) {
      take_level_changes(record);
    } else {
      take_each_sample(record);
    }
    position_ += SAMPLES;
    levels_ = sample_of(record, SAMPLES - 1) & LEVELS;
    return RecordVerdict::taken;
  }

  void take_level_changes(Record record) {
    const Record samples_before = record << SAMPLE_BITS | levels_;
    // A sample's changed bits carry into its trigger bit's place, which leaves one bit per changed sample.
    Record changed = (((record ^ samples_before) & ALL_LEVELS) + ALL_LEVELS) & ALL_TRIGGER_BITS;
    for (; changed != 0; changed &= changed - 1) {
      const int index = lowest_bit(changed) / SAMPLE_BITS;
      window_.add(position_ + 1 + index, sample_of(record, index) & LEVELS);
    }
  }

  void take_each_sample(Record record) {
    for (int index = 0; index < SAMPLES; ++index) {
      const LevelWord sample = sample_of(record, index);
      const Sample position = position_ + 1 + index;
      const bool triggered = dialect_.is_triggered((sample & TRIGGER_BIT) != 0, has_trigger_);
      if (warm_up_left_ > 0) {
        --warm_up_left_;
      } else if (triggered && !window_.is_open()) {
        run_.trigger(window_, position, sample & LEVELS, has_trigger_);
      } else {
        window_.add(position, sample & LEVELS);
      }
    }
  }

  bool has_trigger_;
  Dialect dialect_;
  RecordCutter<Record> records_;
  LevelWord levels_ = 0;
  int warm_up_left_ = Dialect::WARM_UP_SAMPLES;  ///< The stream's first samples are not the inputs' yet.
};

}  // namespace korvane
