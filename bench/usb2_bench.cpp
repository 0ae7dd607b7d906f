// The parsers of the USB 2 devices, at one transition in 8 bytes.
#include <random>

#include "device-hw/dm70/parser.h"
#include "device-hw/nx/parser.h"
#include "device-hw/rv40/parser.h"
#include "parser_speed.h"

namespace korvane {
namespace {

/// Five times what the link delivers.
constexpr double TARGET = 200;
constexpr Sample GROUPS = 8'000'000;

/// In each group of 8 bytes one channel changes; which one and at which of its `samples` is random.
/// `place(levels, sample, triggered)` gives a sample's bits in its group. The second half of the groups is triggered.
bench::DeviceStream one_transition_a_group(std::size_t channels, Sample groups, unsigned samples, auto place) {
  std::minstd_rand random;
  bench::DeviceStream stream{.channels = channels, .transitions = static_cast<std::uint64_t>(groups)};
  std::uint64_t levels = 0;
  for (Sample index = 0; index < groups; ++index) {
    const unsigned changing_sample = random() % samples;
    std::uint64_t group = 0;
    for (unsigned sample = 0; sample < samples; ++sample) {
      if (sample == changing_sample) levels ^= 1U << random() % channels;
      group |= place(levels, sample, index >= groups / 2);
    }
    append_le(stream.bytes, group);
  }
  return stream;
}

}  // namespace

KORVANE_BENCH(rv40) {
  const auto stream = one_transition_a_group(9, GROUPS, 4, [](std::uint64_t levels, unsigned sample, bool triggered) {
    return (levels >> 2 | triggered << 7 | 1 << 8 | (levels & 3) << 14) << 16 * sample;
  });
  bench::measure_parser<rv40::Rv40StreamParser>("RV40 stream, a transition in 8 bytes", TARGET, stream,
                                                WindowSize{4 * GROUPS, 4 * GROUPS}, true);
}

KORVANE_BENCH(dm70) {
  // The history before the trigger holds a million changes.
  constexpr Sample RECORDS = 2'000'000;
  const auto stream = one_transition_a_group(4, RECORDS, 10, [](std::uint64_t levels, unsigned sample, bool triggered) {
    return (levels | triggered << 4) << 5 * sample | std::uint64_t{1} << 63;
  });
  bench::measure_parser<dm70::Dm70StreamParser>("DM70 stream, a transition in 8 bytes", TARGET, stream,
                                                WindowSize{10 * RECORDS, 10 * RECORDS}, true);
}

KORVANE_BENCH(nx) {
  const nx::NxConfig config{.model = DeviceModel::from_id("nx200"), .depth = 16 * GROUPS};
  const auto stream = one_transition_a_group(
      4, GROUPS, 16, [](std::uint64_t levels, unsigned sample, bool) { return levels << 4 * (sample ^ 1); });
  bench::measure_parser<nx::NxStreamParser>("NX memory, a transition in 8 bytes", TARGET, stream, config,
                                            std::size_t{0});
}

}  // namespace korvane
