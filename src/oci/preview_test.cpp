#include "oci/preview.h"

#include <gmock/gmock.h>

#include "oci/program.h"
#include "support/random_pattern.h"
#include "support/stores.h"

namespace korvane::oci {
namespace {

using testing::ElementsAre;

/// What a capture of the outputs at `sample_rate` shows of channels 0 to 3: in each whole sample, the levels of the
/// tick that ends it.
Timeline sampled(const Timeline& ticks, std::uint64_t sample_rate) {
  const std::uint64_t clock_hz = OciConfig().clock_hz;
  Timeline samples;
  for (std::uint64_t sample = 0;; ++sample) {
    const std::uint64_t last_tick = ((sample + 1) * clock_hz + sample_rate - 1) / sample_rate - 1;
    if (last_tick >= ticks.size()) return samples;
    samples.push_back(ticks[last_tick]);
  }
}

/// The levels of channels 0 to 3 in each sample.
Timeline levels_of(const TrsStores& stores, Sample length) {
  Timeline levels(length);
  for (std::size_t channel = 0; channel < 4; ++channel) {
    const LevelChanges changes = transitions_of(stores[channel]);
    for (std::size_t change = 0; change < changes.size(); ++change) {
      const Sample until = change + 1 < changes.size() ? changes[change + 1].sample : length;
      for (Sample sample = changes[change].sample; sample < until; ++sample) {
        levels[sample] |= static_cast<std::uint8_t>(changes[change].level) << channel;
      }
    }
  }
  return levels;
}

class OciPreviewTest : public testing::Test {
 protected:
  static constexpr std::uint64_t ONE_SAMPLE_A_TICK = 125'000'000;
  static constexpr Sample LONG = 1'000'000'000;

  OciPreviewTest() { chunk.io_types[0] = chunk.io_types[8] = chunk.io_types[70] = IoType::push_pull; }

  /// Each is levels and ticks.
  void add(std::initializer_list<std::pair<Levels, Ticks>> steps) {
    for (const auto& [levels, ticks] : steps) program.add_step(levels, ticks).value();
  }

  void play(OciPreview& preview) {
    chunk.steps = program.finish_chunk(0).value();
    preview.simulate(chunk);
  }

  const OciConfig config = {.channels = 72};
  OciProgram program{config};
  OciChunk chunk{config};
  std::atomic<bool> stop = false;
};

TEST_F(OciPreviewTest, CarriesTimeAndLevelsFromChunkToChunk) {
  OciPreview preview(config, ONE_SAMPLE_A_TICK / 10, LONG, stop);
  add({{0b11, 25}});
  program.add_pause().value();
  play(preview);
  add({{0b11, 25}, {channel_bit(70), 1024}, {1, 1}});
  play(preview);
  add({{0, 25}, {1, 10}});
  play(preview);

  EXPECT_EQ(preview.length(), 111);
  const TrsStores stores = preview.finish();
  EXPECT_EQ(transitions_of(stores[0]), (LevelChanges{{0, true}, {5, false}, {110, true}}));
  EXPECT_EQ(transitions_of(stores[1]), (LevelChanges{{0, false}})) << "it floats";
  EXPECT_THAT(edges_of(stores[70]), ElementsAre(5, 107));
}

TEST_F(OciPreviewTest, RandomLoopsShowAsTheyPlay) {
  for (std::size_t channel = 1; channel < 4; ++channel) chunk.io_types[channel] = IoType::push_pull;
  std::mt19937 random(4);
  // Slower and faster than the generator's clock, in whole ticks a sample and not.
  const std::uint64_t sample_rates[] = {ONE_SAMPLE_A_TICK, ONE_SAMPLE_A_TICK / 3, 48'000'000, 250'000'000};
  for (const std::uint64_t sample_rate : sample_rates) {
    OciPreview preview(config, sample_rate, LONG, stop);
    Timeline ticks;
    for (int chunks = 0; chunks < 100; ++chunks) {
      append(ticks, add_random_steps(program, random));
      play(preview);
    }
    const Timeline expected = sampled(ticks, sample_rate);
    ASSERT_EQ(preview.length(), std::max<Sample>(1, std::ssize(expected))) << sample_rate;
    ASSERT_EQ(levels_of(preview.finish(), std::ssize(expected)), expected) << sample_rate;
  }
}

TEST_F(OciPreviewTest, StepsShorterThanASampleAddUp) {
  OciPreview preview(config, 1'000'000, LONG, stop);
  program.start_loop(1000).value();
  add({{0, 100}, {0, 25}});
  program.end_loop().value();
  add({{1, 125}});
  play(preview);
  EXPECT_EQ(preview.length(), 1001);
  EXPECT_THAT(edges_of(preview.finish()[0]), ElementsAre(1000));
}

TEST_F(OciPreviewTest, ReturnsToTheOuterLoopPastOneThatWasUnrolled) {
  for (const std::uint64_t repeat : {10, 1, 20}) program.start_loop(repeat).value();
  add({{0, 1}, {1, 1}});
  for (int loops = 0; loops < 3; ++loops) program.end_loop().value();
  OciPreview preview(config, ONE_SAMPLE_A_TICK, LONG, stop);
  play(preview);
  EXPECT_EQ(preview.length(), 400);
  EXPECT_EQ(edges_of(preview.finish()[0]).size(), 399);
}

TEST_F(OciPreviewTest, AnEndlessLoopEndsWithThePreviewTheAllowanceOrAStop) {
  program.start_loop(0).value();
  add({{0, 1}, {0, 1}, {1, 1}});
  program.end_loop().value();
  OciPreview short_one(config, ONE_SAMPLE_A_TICK, 8, stop);
  play(short_one);
  short_one.simulate(chunk);
  EXPECT_TRUE(short_one.is_full());
  EXPECT_THAT(edges_of(short_one.finish()[0]), ElementsAre(2, 3, 5, 6));

  chunk.clock_outputs[0] = ONE_SAMPLE_A_TICK;
  OciPreview long_one(config, ONE_SAMPLE_A_TICK * 2, LONG, stop);
  long_one.simulate(chunk);
  EXPECT_EQ(long_one.length(), 12'000'000) << "a loop end is a step too";
  EXPECT_EQ(long_one.finish()[8]->snapshot()->count, OciPreview::ALLOWANCE);

  stop = true;
  OciPreview stopped(config, ONE_SAMPLE_A_TICK, LONG, stop);
  stopped.simulate(chunk);
  EXPECT_EQ(stopped.length(), 1);
}

TEST_F(OciPreviewTest, DrawsClocksOverTheTimePlayed) {
  OciPreview preview(config, ONE_SAMPLE_A_TICK, LONG, stop);
  chunk.clock_outputs[0] = chunk.clock_outputs[1] = ONE_SAMPLE_A_TICK / 5;
  add({{channel_bit(8), 9}});
  play(preview);
  chunk.clock_outputs[0].reset();
  add({{channel_bit(8), 10}, {0, 1}});
  play(preview);

  const TrsStores stores = preview.finish();
  EXPECT_THAT(edges_of(stores[8]), ElementsAre(2, 5, 7, 19));
  EXPECT_THAT(edges_of(stores[17]), ElementsAre()) << "it floats";
}

}  // namespace
}  // namespace korvane::oci
