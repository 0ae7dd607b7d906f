/*
 * Gathers the blocks of single reads into fixed windows and looks for a proven phase in each. When
 * that differs from the last proven one, it logs the change, the bytes around it and the read in
 * which the loss began. Reads, windows and reports all use offsets from the start of the stream,
 * which is what ties them together.
 */
#include "device-hw/tk800/align_probe.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/log.h"

namespace korvane::tk800 {
namespace {

constexpr int MOST_REPORTS = 12;
constexpr std::size_t READS_KEPT = 4096;
constexpr unsigned PROOFS_NEEDED = 3;
constexpr std::size_t USB3_PACKET_SIZE = 1024;
constexpr std::size_t DUMP_SIZE = 64;

// The size must be a whole number of records, as `DUMP_SIZE` is, since each row takes
// `RECORD_SIZE` bytes.
void dump(std::string_view prefix, std::uint64_t offset, ByteView bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += RECORD_SIZE) {
    log_line("{} {:>10} | {:02x}", prefix, offset + at, fmt::join(bytes.subspan(at, RECORD_SIZE), " "));
  }
}

}  // namespace

bool Tk800AlignProbe::wanted() {
  // The environment is read once, so a later change has no effect.
  static const bool wanted = std::getenv("KORVANE_TK800_ALIGN_DEBUG") != nullptr;
  return wanted;
}

void Tk800AlignProbe::observe(ByteView block) {
  if (reports_ == MOST_REPORTS) return;
  // The offset is the total before this block is added to it.
  reads_.push_back({read_count_++, stream_total_, block.size()});
  if (reads_.size() > READS_KEPT) reads_.pop_front();
  stream_total_ += block.size();
  append(staging_, block);

  ByteView rest = staging_;
  for (; rest.size() >= WINDOW_SIZE && reports_ < MOST_REPORTS; rest = rest.subspan(WINDOW_SIZE)) {
    examine(rest.first(WINDOW_SIZE));
  }
  // Keeps the incomplete window for the next read. `rest` points into `staging_`, so only its size
  // is used here.
  staging_.erase(staging_.begin(), staging_.end() - rest.size());
}

// Windows start at multiples of the record size, so a phase in a window is also the phase in the stream.
void Tk800AlignProbe::examine(ByteView window) {
  if (const auto proven = prove_phase(tally_phases(window), PROOFS_NEEDED)) {
    // Before the first proof the stream is taken to start at phase 0, so a first window proven
    // there is not reported. `report` needs the old phase, which is why it is replaced only
    // afterwards.
    if (proven->phase != phase_.value_or(0)) report(window, *proven);
    phase_ = proven->phase;
  }
  previous_window_.assign(window.begin(), window.end());
  window_offset_ += WINDOW_SIZE;
}

void Tk800AlignProbe::report(ByteView window, PhaseTally proven) {
  ++reports_;
  // The subtraction may wrap, which does no harm as the record size is a power of two: from phase
  // 12 to 4 gives 8. Losses are known only modulo a record.
  const std::size_t glide = (proven.phase - phase_.value_or(0)) % RECORD_SIZE;
  // A message is one line of the log, so the box takes one each.
  log_line("");
  log_line("╔═ tk800 grp{}: {} — issue #15 ═", group_,
           phase_ ? "the stream DROPS OUT" : "the stream STARTS misaligned");
  log_line("║ alignment {} -> {}: {} BYTES LOST (glide {})", phase_.value_or(0), proven.phase, RECORD_SIZE - glide,
           glide);
  log_line("║ detected at block @ {} B, stream total {} B, {} verifiable frames", window_offset_, stream_total_,
           proven.proofs);
  report_place(window, proven.phase);
  if (!previous_window_.empty()) {
    dump("║ before", window_offset_ - DUMP_SIZE, ByteView(previous_window_).last(DUMP_SIZE));
  }
  dump("║ after", window_offset_, window.first(DUMP_SIZE));
  log_line("╚{:═<44}", "");
}

void Tk800AlignProbe::report_place(ByteView window, std::size_t new_phase) const {
  // The previous window is empty or a whole one, so phases mean the same in the joined bytes.
  Bytes joined = previous_window_;
  append(joined, window);
  auto last_good = end_of_last_proof(previous_window_, phase_.value_or(0));
  if (!last_good) last_good = end_of_last_proof(joined, phase_.value_or(0));
  const auto next_good = last_good ? start_of_first_proof(joined, new_phase, *last_good) : std::nullopt;
  if (!next_good) return log_line("║ cannot bracket (no verifiable frame on both sides)");

  // Positions in `joined` count from the start of the previous window: 2048 - 2048 + 96 gives 96.
  const std::uint64_t start = window_offset_ - previous_window_.size() + *last_good;
  const std::uint64_t end = start + (*next_good - *last_good);
  log_line("║ loss bracketed between {} and {} ({} B of uncertainty)", start, end, end - start);
  const auto read = std::ranges::find_if(
      reads_, [&](const Read& known) { return known.offset <= start && start < known.offset + known.length; });
  if (read == reads_.end()) {
    log_line("║ unknown read (outside history)");
  } else {
    log_line("║ in read #{} (@{} B, {} B requested) at +{} B - the loss {} this read", read->index, read->offset,
             read->length, start - read->offset,
             read->offset + read->length < end ? "overlaps the end of" : "is ENTIRELY inside");
  }
  log_line("║ USB3 packet grid: start {} B after a multiple of {} (end: {} B)", start % USB3_PACKET_SIZE,
           USB3_PACKET_SIZE, end % USB3_PACKET_SIZE);
}

}  // namespace korvane::tk800
