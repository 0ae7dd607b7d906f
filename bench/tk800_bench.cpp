// A TK800 group's parser with its alignment check, fed and published as its lane would, alone and three at once.
#include <barrier>

#include <fmt/core.h>

#include "bench.h"
#include "core/thread.h"
#include "device-hw/tk800/model.h"
#include "device-hw/tk800/parser.h"
#include "simulators/tk800_records.h"
#include "support/offline_capture.h"

namespace korvane::bench {
namespace {

using namespace tk800;

/// A block that can be fed again and again: it ends with the levels that it begins with.
struct Load {
  Bytes block;
  std::uint64_t transitions = 0;
};

constexpr int PASSES = 8;
constexpr std::size_t BLOCK_RECORDS = 1 << 20;
constexpr LevelWord ALL_CHANNELS = (1 << GROUP_CHANNELS) - 1;

/// In each samples record one random channel changes at a random sample.
Load one_transition_a_record(bool with_runs) {
  Load load;
  std::minstd_rand random;
  // Over low channels alone, samples can look like the other records.
  constexpr LevelWord START = 0x2AAAA;
  LevelWord levels = START;
  for (std::size_t record = 0; record < BLOCK_RECORDS || levels != START; ++record, ++load.transitions) {
    const LevelWord flip = 1 << (record < BLOCK_RECORDS ? random() % GROUP_CHANNELS : std::countr_zero(levels ^ START));
    std::array<LevelWord, Record::SAMPLES> samples;
    samples.fill(levels);
    levels ^= flip;
    std::fill(samples.begin() + random() % samples.size(), samples.end(), levels);
    append(load.block, tk800_samples_record(samples));
    if (with_runs && record % 32 == 0) append(load.block, tk800_run_record(1));
  }
  return load;
}

Load every_channel_toggling() {
  constexpr LevelWord H = ALL_CHANNELS;
  Load load;
  for (std::size_t pair = 0; pair < BLOCK_RECORDS / 64; ++pair) {
    append(load.block, tk800_samples_record({0, H, 0, H, 0, H, 0}));
    append(load.block, tk800_samples_record({H, 0, H, 0, H, 0, H}));
    load.transitions += 2 * Record::SAMPLES * GROUP_CHANNELS;
  }
  return load;
}

double parse_seconds(const Load& load, std::barrier<>& start) {
  OfflineCapture capture(GROUP_CHANNELS);
  TriggerPlace place;
  Tk800GroupParser parser(0, CaptureWindow(capture.writers, {.post = std::numeric_limits<Sample>::max()}), place);
  std::ignore = parser.feed(tk800_trigger_record(1));
  std::ignore = parser.feed(ByteView(load.block).last(RECORD_SIZE));
  parser.flush();
  const auto written = [&] {
    parser.settle(true);
    std::uint64_t count = 0;
    for (const TrsWriter& writer : capture.writers) count += writer.count();
    return count;
  };
  const std::uint64_t before = written();

  start.arrive_and_wait();
  const double duration = seconds([&] {
    PublishTimer publication;
    for (int pass = 0; pass < PASSES; ++pass) {
      std::ignore = parser.feed(load.block);
      parser.settle(publication.due());
    }
    parser.flush();
  });
  require(written() - before == load.transitions * PASSES, "every transition is stored");
  return duration;
}

/// The seconds that the slowest of so many groups takes for one pass, at best.
double pass_seconds(const Load& load, int groups) {
  double best = std::numeric_limits<double>::infinity();
  for (int run = 0; run < 3; ++run) {
    std::barrier start(groups);
    std::vector<double> durations(groups);
    std::vector<std::jthread> lanes;
    for (double& duration : durations)
      lanes.push_back(start_thread("lane", [&] { duration = parse_seconds(load, start); }));
    lanes.clear();
    best = std::min(best, std::ranges::max(durations) / PASSES);
  }
  return best;
}

void measure(std::string_view what, const Load& load, double amount, double target, std::string_view unit) {
  const double alone = pass_seconds(load, 1);
  const double together = pass_seconds(load, 3);
  at_least(fmt::format("TK800 parser, {}", what), amount / alone / 1e6, target, unit);
  at_least("  each of three groups at once", amount / together / 1e6, 0.8 * target, unit,
           fmt::format("{:.0f}% of one alone", 100 * alone / together));
}

}  // namespace

KORVANE_BENCH(tk800) {
  const Load mixed = one_transition_a_record(true);
  measure("one transition a record", mixed, mixed.block.size(), 400, "MB/s");
  const Load only_samples = one_transition_a_record(false);
  measure("windows of samples only", only_samples, only_samples.block.size(), 400, "MB/s");
  const Load toggling = every_channel_toggling();
  measure("every channel toggling", toggling, toggling.transitions, 100, "M transitions/s");
}

}  // namespace korvane::bench
