/*
 * Turns holds and loops into hardware steps, and predicts their number without building them. For
 * loops, unroll alone decides how the passes are split, and both end_loop and loop_size follow it,
 * so prediction and output agree. Holds are computed twice, in append_hold and in hold_size, which
 * must change together.
 */
#include "oci/steps.h"

#include <bit>

namespace korvane::oci {
namespace {

std::uint32_t max_count(const OciConfig& config) { return (1U << config.count_bits) - 1; }

/// A loop as the hardware gets it, in copies of the script's body.
struct Unrolling {
  std::uint64_t ahead = 0;
  std::uint64_t inside = 0;  ///< 0 when all of it is unrolled.
  std::uint64_t behind = 0;
  std::uint64_t repeat = 0;
};

Unrolling unroll(const OciLoop& loop, std::uint64_t body_size, const OciConfig& config) {
  if (body_size == 0) return {};
  const auto copies_for = [&](std::uint64_t steps) { return (steps + body_size - 1) / body_size; };
  const std::uint64_t least = config.min_loop_steps;
  const std::uint64_t lead_in = copies_for(least - std::min(least, loop.before));
  const std::uint64_t inside = std::bit_ceil(copies_for(least));
  if (loop.repeat == 0) return {.ahead = lead_in, .inside = inside};

  const std::uint64_t behind = copies_for(least);
  // A hardware loop must be left with at least two passes between the copies on either side;
  // otherwise everything is unrolled.
  if (loop.repeat < lead_in + 2 * inside + behind) return {.ahead = loop.repeat};
  const std::uint64_t looped = loop.repeat - lead_in - behind;
  // Passes that do not fill a whole loop move ahead of it. A one-step body repeated 20 times, with
  // 3 steps required, leaves 14 between lead-in and tail: 2 move ahead, making 5, and 4 copies
  // loop 3 times.
  return {.ahead = lead_in + looped % inside, .inside = inside, .behind = behind, .repeat = looped / inside};
}

}  // namespace

void append_hold(OciSteps& out, Levels levels, Ticks ticks, const OciConfig& config) {
  while (ticks > 0) {
    const bool scaled = ticks > max_count(config);
    const Ticks count = scaled ? std::min<Ticks>(max_count(config), ticks >> config.count_bits) : ticks;
    out.push_back({.levels = levels, .count = static_cast<std::uint32_t>(count), .scaled = scaled});
    ticks -= out.back().ticks(config);
  }
}

std::uint64_t hold_size(Ticks ticks, const OciConfig& config) {
  const Ticks units = ticks >> config.count_bits;
  const bool has_rest = (ticks & max_count(config)) != 0;
  // Scaled steps take whole units, so nonzero low bits always remain for one plain step. For
  // 300000 ticks at 9 count bits, 585 units need 2 scaled steps, and the rest of 480 is a third.
  return (units + max_count(config) - 1) / max_count(config) + (has_rest ? 1 : 0);
}

std::uint64_t end_loop(const OciLoop& loop, const OciConfig& config, OciSteps& out) {
  const auto append_copies = [&](std::uint64_t copies) {
    for (std::uint64_t copy = 0; copy < copies; ++copy) out.insert(out.end(), loop.body.begin(), loop.body.end());
  };
  const Unrolling unrolling = unroll(loop, loop.body.size(), config);
  append_copies(unrolling.ahead);
  if (unrolling.inside == 0) return loop.before + unrolling.ahead * loop.body.size();

  // An index stays valid when the appends below move the steps in memory.
  const std::size_t first = out.size();
  append_copies(unrolling.inside);
  out[first].loop_level = loop.level;
  out.push_back({.repeat = static_cast<std::uint32_t>(unrolling.repeat), .kind = OciStepKind::loop_end});
  append_copies(unrolling.behind);
  return unrolling.behind * loop.body.size();
}

std::uint64_t loop_size(const OciLoop& loop, std::uint64_t body_size, const OciConfig& config) {
  const Unrolling unrolling = unroll(loop, body_size, config);
  return (unrolling.ahead + unrolling.inside + unrolling.behind) * body_size + (unrolling.inside > 0 ? 1 : 0);
}

}  // namespace korvane::oci
