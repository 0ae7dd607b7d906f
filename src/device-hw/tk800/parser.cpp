#include "device-hw/tk800/parser.h"

namespace korvane::tk800 {
namespace {

/// Sample n lies in the bits from 18 n on.
LevelWord sample_of(Record record, int index) {
  __extension__ using Bits = unsigned __int128;
  const Bits bits = Bits{record.high} << 64 | record.low;
  return static_cast<LevelWord>(bits >> (index * Record::SAMPLE_BITS)) & ((1U << Record::SAMPLE_BITS) - 1);
}

/// Splits off up to `count` bytes.
ByteView take(ByteView& bytes, std::size_t count) {
  const ByteView taken = bytes.first(std::min(count, bytes.size()));
  bytes = bytes.subspan(taken.size());
  return taken;
}

}  // namespace

Sample TriggerPlace::agree_on(Sample proposal) {
  Sample decided = UNDECIDED;
  if (!sample_.compare_exchange_strong(decided, proposal)) return decided;
  if (reported_ != nullptr) *reported_ = proposal;
  return proposal;
}

Tk800GroupParser::Tk800GroupParser(std::size_t group, CaptureWindow window, TriggerPlace& trigger_place,
                                   OciSyncPoints* sync_points)
    : window_(std::move(window)), trigger_place_(trigger_place), sync_points_(sync_points), aligner_(group) {
  if (Tk800AlignProbe::wanted()) probe_.emplace(group);
}

Result<void> Tk800GroupParser::feed(ByteView bytes) {
  if (probe_) probe_->observe(bytes);
  while (!bytes.empty()) {
    orphans_due_ -= take(bytes, orphans_due_).size();
    append(carry_, take(bytes, WINDOW_SIZE - carry_.size()));
    if (carry_.size() < WINDOW_SIZE) break;
    if (const auto resync = aligner_.check_window(carry_)) {
      resynchronise(*resync);
    } else {
      parse_carry(WINDOW_SIZE);
    }
  }
  hand_on_sync_marks();
  return {};
}

void Tk800GroupParser::flush() {
  if (const auto resync = aligner_.check_flush(carry_)) resynchronise(*resync);
  parse_carry(carry_.size() / RECORD_SIZE * RECORD_SIZE);
  hand_on_sync_marks();
}

void Tk800GroupParser::settle(bool publish) {
  // The device may stop at the last sample that it was asked for, which lasts one period more.
  const auto settled = window_.settle(done() ? position_ + 1 : position_, publish);
  if (settled && publish) published_ = *settled;
}

bool Tk800GroupParser::done() const { return trigger_at_ && position_ - *trigger_at_ + 1 >= window_.size().post; }

std::optional<Sample> Tk800GroupParser::published() const {
  const Sample length = published_;
  return length < 0 ? std::nullopt : std::optional(length);
}

void Tk800GroupParser::resynchronise(Aligner::Resync resync) {
  parse_carry(resync.cut);
  const std::size_t orphans = resync.resume - resync.cut;
  const std::size_t held = std::min(orphans, carry_.size());
  carry_.erase(carry_.begin(), carry_.begin() + held);
  orphans_due_ = orphans - held;
}

void Tk800GroupParser::parse_carry(std::size_t size) {
  for (std::size_t at = 0; at < size; at += RECORD_SIZE) {
    const Record record = Record::at(&carry_[at]);
    switch (record.type()) {
      case RecordType::samples:
        parse_samples(record);
        break;
      case RecordType::run:
        // Of several runs in a row only the first counts.
        if (!after_run_) pending_run_ += Sample{Record::SAMPLES} * record.run_count();
        break;
      case RecordType::trigger:
        trigger_flags_ = record.sample_flags();
        break;
      case RecordType::sync:
        sync_flags_ = record.sample_flags();
        break;
    }
    after_run_ = record.type() == RecordType::run;
  }
  carry_.erase(carry_.begin(), carry_.begin() + size);
}

void Tk800GroupParser::parse_samples(Record record) {
  const Sample first = position_ + std::exchange(pending_run_, 0) + 1;
  position_ = first + Record::SAMPLES - 1;
  if (sync_flags_) mark_sync_changes(first);

  // Where in a record the levels change is random, and a branch for each sample would mostly be guessed wrong.
  std::array<LevelWord, Record::SAMPLES> samples;
  unsigned changed = 0;
#pragma GCC unroll 7
  for (int index = 0; index < Record::SAMPLES; ++index) {
    samples[index] = sample_of(record, index);
    changed |= unsigned{std::exchange(levels_, samples[index]) != samples[index]} << index;
  }

  const bool may_trigger = !trigger_at_ && trigger_flags_ != NO_TRIGGER;
  const int trigger_index = may_trigger ? std::countr_zero(trigger_flags_) : Record::SAMPLES;
  if (trigger_index < Record::SAMPLES) changed |= 1U << trigger_index;
  for (; changed != 0; changed &= changed - 1) {
    const int index = std::countr_zero(changed);
    if (index == trigger_index) [[unlikely]] {
      trigger(first + index, samples[index]);
    } else {
      window_.add(first + index, samples[index]);
    }
  }
}

void Tk800GroupParser::trigger(Sample position, LevelWord levels) {
  trigger_at_ = position;
  window_.open(position, levels, trigger_place_.agree_on(window_.available_before(position)));
}

void Tk800GroupParser::mark_sync_changes(Sample first_position) {
  const std::uint8_t flags = *std::exchange(sync_flags_, std::nullopt);
  if (sync_points_ == nullptr) return;
  for (int index = 0; index < Record::SAMPLES; ++index) {
    const bool level = (flags >> index & 1) != 0;
    if (std::exchange(sync_level_, level) != level) sync_marks_.push_back({first_position + index, level});
  }
}

void Tk800GroupParser::hand_on_sync_marks() {
  // Until the trigger, marks wait for as long as the capture may still reach back to them.
  while (!sync_marks_.empty() && (trigger_at_ || sync_marks_.front().position < position_ - window_.size().pre)) {
    const auto [position, level] = sync_marks_.front();
    if (const auto sample = window_.sample_at(position)) oci_sync_push(*sync_points_, *sample, level);
    sync_marks_.pop_front();
  }
}

}  // namespace korvane::tk800
