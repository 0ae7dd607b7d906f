/*
 * Turns a known signal into the 16-byte records that one group streams. Each call of the writer
 * appends at most one record of seven samples, preceded by a run record for the quiet stretch
 * before it and by flag records for a trigger or a sync change within it. The writer keeps its
 * place between calls, and appends nothing while the signal does not yet reach far enough.
 */
#include "simulators/tk800_records.h"

namespace korvane {
namespace {

constexpr Sample SAMPLES_PER_RECORD = 7;
constexpr Sample LONGEST_RUN = 70'000;
constexpr KnownSignal::Levels GROUP_MASK = 0x3FFFF;

Bytes control_record(std::uint8_t type, std::uint32_t value) {
  Bytes record(16);
  store_le(record.data(), value);
  // The top two bits hold the type. Samples fill only 7 * 18 = 126 bits, which leaves type 0 for
  // them.
  record[15] = type << 6;
  return record;
}

class RecordWriter {
 public:
  RecordWriter(const KnownSignal& signal, Tk800Excerpt excerpt)
      : signal_(&signal), excerpt_(excerpt), next_(excerpt.first) {}

  void operator()(Bytes& out) {
    const Sample end = signal_->end.value_or(std::numeric_limits<Sample>::max());
    if (next_ > excerpt_.last || next_ + SAMPLES_PER_RECORD - 1 > end) return;
    // Rounding down leaves the change to the samples record: from 8 with a change at 30, 22 / 7 =
    // 3 runs lead to 29, and 29 to 35 are sent as samples.
    if (const Sample run = quiet_samples(end) / SAMPLES_PER_RECORD; run > 0) {
      append(out, tk800_run_record(run));
      next_ += run * SAMPLES_PER_RECORD;
    }

    std::array<std::uint32_t, SAMPLES_PER_RECORD> samples;
    std::uint8_t trigger_flags = 0;
    std::uint8_t sync_flags = 0;
    for (int index = 0; index < SAMPLES_PER_RECORD; ++index, ++next_) {
      const KnownSignal::Levels levels = signal_->at(std::max<Sample>(next_, 0));
      samples[index] = levels >> excerpt_.first_channel & GROUP_MASK;
      trigger_flags |= (next_ == excerpt_.trigger) << index;
      sync_flags |= (levels >> TK800_SYNC_CHANNEL & 1) << index;
    }
    if (trigger_flags != 0) append(out, tk800_trigger_record(trigger_flags));
    // Left out when all seven levels equal the last one of the record before.
    if (sync_flags != (sync_level_ ? 0x7F : 0)) append(out, tk800_sync_record(sync_flags));
    sync_level_ = (sync_flags & 0x40) != 0;
    append(out, tk800_samples_record(samples));
  }

 private:
  /// How many samples from the next one on may be left out.
  Sample quiet_samples(Sample end) const {
    if (next_ == excerpt_.first) return 0;
    const KnownSignal::Levels watched = GROUP_MASK << excerpt_.first_channel | 1ULL << TK800_SYNC_CHANNEL;
    // Looks from one sample back, so that a change at the next sample itself rules out a run.
    const Sample change = signal_->next_change(std::max<Sample>(next_ - 1, 0), watched).value_or(end);
    const Sample trigger = excerpt_.trigger >= next_ ? excerpt_.trigger : end;
    // After the run, seven samples must still fit before the end.
    const Sample needed = std::min({change, trigger, excerpt_.last, end - SAMPLES_PER_RECORD + 1});
    return std::min(needed, next_ + LONGEST_RUN * SAMPLES_PER_RECORD) - next_;
  }

  const KnownSignal* signal_;
  Tk800Excerpt excerpt_;
  Sample next_;
  bool sync_level_ = false;
};

}  // namespace

Bytes tk800_samples_record(const std::array<std::uint32_t, 7>& samples) {
  Bytes record(16);
  // Sample 1 starts at bit 18, which is bit 2 of byte 2.
  for (int bit = 0; bit < 126; ++bit) record[bit / 8] |= (samples[bit / 18] >> bit % 18 & 1) << bit % 8;
  return record;
}

Bytes tk800_run_record(std::uint32_t count) { return control_record(1, count); }
Bytes tk800_trigger_record(std::uint8_t flags) { return control_record(2, flags); }
Bytes tk800_sync_record(std::uint8_t flags) { return control_record(3, flags); }

SimulatedStream::Producer tk800_records(const KnownSignal& signal, Tk800Excerpt excerpt) {
  return RecordWriter(signal, excerpt);
}

}  // namespace korvane
