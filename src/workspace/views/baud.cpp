/*
 * Derives a baud rate from the gaps between transitions: widths are counted in an ordered map, the
 * narrowest that recurs is taken for one bit, and the sample rate is divided by it.
 */
#include "workspace/views/baud.h"

#include <cmath>
#include <map>

#include "core/saturate.h"
#include "trs/cursor.h"

namespace korvane {
namespace {

constexpr double STANDARD_BAUD_RATES[] = {110,   300,    1200,   2400,   4800,   9600,   19200,  38400,
                                          57600, 115200, 230400, 460800, 500000, 921600, 1000000};

constexpr std::uint64_t TRANSITIONS_EXAMINED = 1000;
/// A narrower pulse is a glitch, or sampled too coarsely to tell a rate.
constexpr Sample NARROWEST_BIT = 6;
constexpr unsigned RECURRING = 3;

/// How often each pulse width occurs.
std::map<Sample, unsigned> count_widths(TrsSnapshotPtr snapshot) {
  std::map<Sample, unsigned> counts;
  std::optional<Sample> previous;
  TrsCursor(std::move(snapshot)).scan(TRANSITIONS_EXAMINED, [&](Sample sample, bool) {
    // The first sample has no predecessor and gets width 0, which the glitch limit drops.
    const Sample width = saturating_sub(sample, previous.value_or(sample));
    if (width >= NARROWEST_BIT) ++counts[width];
    previous = sample;
  });
  return counts;
}

}  // namespace

BaudEstimate estimate_baud(TrsSnapshotPtr snapshot, std::uint64_t sample_rate) {
  const auto counts = count_widths(std::move(snapshot));
  if (counts.empty()) return {};
  auto bit = std::ranges::find_if(counts, [](const auto& entry) { return entry.second >= RECURRING; });
  // When nothing recurs, the narrowest width has to do: 30, 6 and 30 give a bit of 6.
  if (bit == counts.end()) bit = counts.begin();
  const double real = static_cast<double>(sample_rate) / static_cast<double>(bit->first);
  // Of two equally near rates the first listed wins, so 205 gives 110 and not 300.
  return {real, std::ranges::min(STANDARD_BAUD_RATES, {}, [&](double rate) { return std::abs(rate - real); })};
}

}  // namespace korvane
