/*
 * Decides from the tallies of a window whether the records still begin at its first byte, and if
 * not, where to cut and resume. `check_window` goes by proofs first and by elimination second;
 * `check_flush` accepts proofs only. Both leave the stream alone when in doubt, and `resync` does
 * the counting and logging for both.
 */
#include "device-hw/tk800/align.h"

#include "core/log.h"

namespace korvane::tk800 {
namespace {

constexpr unsigned PROOFS_NEEDED = 8;
/// The bridge moves 32-bit words, so these are the phases that a loss most likely leads to.
constexpr std::array<std::size_t, 4> WORD_PHASES = {0, 4, 8, 12};

}  // namespace

std::optional<Aligner::Resync> Aligner::check_window(ByteView window) {
  const PhaseTally current = tally_phase(window, 0);
  // The usual case ends here, without a tally of every phase.
  if (aligned_once_ && current.plausible() && current.proofs > 0) return std::nullopt;

  const PhaseTallies tallies = tally_phases(window);
  const auto proven = prove_phase(tallies, PROOFS_NEEDED);
  if (!proven) return current.proofs == 0 ? eliminate(window, tallies) : std::nullopt;
  // Another phase has to beat the current grid's proofs; a tie changes nothing.
  if (proven->phase != 0 && proven->proofs <= current.proofs) return std::nullopt;
  aligned_once_ = true;
  if (proven->phase == 0) return std::nullopt;
  return resync(window, current, proven->phase, "PROOF", fmt::format("proves {}", proven->proofs));
}

std::optional<Aligner::Resync> Aligner::check_flush(ByteView rest) {
  if (aligned_once_) return std::nullopt;
  const PhaseTallies tallies = tally_phases(rest);
  const auto proven = prove_phase(tallies, PROOFS_NEEDED);
  if (!proven) return std::nullopt;
  aligned_once_ = true;
  if (proven->phase == 0) return std::nullopt;
  return resync(rest, tallies[0], proven->phase, "PROOF", fmt::format("proves {} (flush)", proven->proofs));
}

std::optional<Aligner::Resync> Aligner::eliminate(ByteView window, const PhaseTallies& tallies) {
  const auto is_plausible = [&](std::size_t phase) { return tallies[phase].plausible(); };
  // Only a loss of whole words can be settled this way: five stray bytes leave no word phase
  // plausible, so nothing is changed.
  if (is_plausible(0) || std::ranges::count_if(WORD_PHASES, is_plausible) != 1) return std::nullopt;
  const std::size_t phase = *std::ranges::find_if(WORD_PHASES, is_plausible);
  return resync(window, tallies[0], phase, "ELIMINATION", "is the only plausible one");
}

Aligner::Resync Aligner::resync(ByteView window, PhaseTally current, std::size_t phase, std::string_view way,
                                std::string_view note) {
  const std::size_t cut = end_of_last_proof(window, 0).value_or(0);
  // With a run record, three stray bytes, then samples and a run, the cut is at 16 and the proof
  // at 35, so the samples from 19 on are dropped too. Without a proof the new grid is counted from
  // the cut.
  const std::size_t resume = start_of_first_proof(window, phase, cut).value_or(cut + phase);
  ++resyncs_;
  orphan_bytes_ += resume - cut;
  log_line(
      "tk800 grp{}: {} by {} — current grid: {} impossible, {} proof(s); +{} {}. Cut at {} B into the block, "
      "resuming at {} B - {} orphan byte(s) discarded (issue #15)",
      group_, aligned_once_ ? "re-aligned" : "aligned", way, current.impossible, current.proofs, phase, note, cut,
      resume, resume - cut);
  return {cut, resume};
}

}  // namespace korvane::tk800
