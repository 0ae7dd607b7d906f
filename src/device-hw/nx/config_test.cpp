/*
 * Compares encoded frames byte for byte and checks which rates, levels and lengths are accepted or
 * adjusted. Most cases start from `config_of` and change just the field under test. Pattern
 * packing, version decoding and the refusal of a foreign serial are covered as well, all without a
 * device.
 */
#include "device-hw/nx/config.h"

#include <gmock/gmock.h>

#include "device-hw/nx/generator.h"

namespace korvane::nx {
namespace {

using testing::ElementsAre;

NxConfig config_of(std::string_view model_id) {
  return {.model = DeviceModel::from_id(model_id), .depth = 1'000'000, .rate = 10'000'000};
}

Bytes frame_of(const NxConfig& config) { return encode_nx_config(config, AT_REST).value(); }

TEST(NxConfig, EncodesACaptureWithItsTrigger) {
  NxConfig config = config_of("nx200");
  config.rate = 200'000'000;
  config.trigger.a = EdgeTrigger{0, true};
  // 1,000,000 samples are 250,000 words, 0x03D090, which appears twice because no pattern adds to
  // it. Then come 225,001 words with all four inputs, 0xF36EE9, and the program's word, low byte
  // first.
  EXPECT_THAT(encode_nx_capture_config(config, {.words = {0x04030201}, .clk_div = 392}).value(),
              ElementsAre(0xF1, 0x08, 0, 0, 0x89, 1, 0x90, 0xD0, 3, 0x90, 0xD0, 3, 0xE9, 0x6E, 0xF3, 0, 1, 0xF0, 0x0F,
                          0x0F, 129, 70, 0x20, 1, 0, 0xF4, 1, 2, 3, 4));
}

TEST(NxConfig, EncodesAGenerationWithoutACapture) {
  NxConfig config = config_of("nx50");
  config.operation = Operation::generation;
  config.gen_len = 4096;
  // The two channels left out are inputs. The expected bytes show the nx50 driving channel 0 as a
  // plain output and ignoring both pairs, hence 0xC0 for the inputs and 0x3F for the pulls.
  config.directions = {Direction::open_drain, Direction::output};
  config.pairs = {true, true};
  EXPECT_THAT(
      encode_nx_config(config, PLAY_PATTERN).value(),
      ElementsAre(0xF1, 1, 10, 0, 0, 0, 0, 0, 0, 0, 4, 0, 1, 0, 0xC0, 0, 0, 0xF0, 0x0F, 0x3F, 129, 70, 0x20, 0, 1));
}

TEST(NxConfig, TakesOnlyRatesThatItsDividerMakes) {
  NxConfig config = config_of("nx100");
  config.rate = 1600;
  // The temporary frame lives until the end of this statement, so the pointer into it is valid for
  // the load.
  EXPECT_EQ(load_le<std::uint16_t>(&frame_of(config)[2]), 62500);
  // 1250 divides 100 MHz but lies below the lowest rate; 1526 is the lowest rate but does not
  // divide it.
  for (const std::uint32_t rate : {0, 1250, 1526, 3'000'000, 400'000'000}) {
    config.rate = rate;
    EXPECT_EQ(encode_nx_config(config, AT_REST).error(), fmt::format("unsupported clock {} Hz", rate));
  }
}

TEST(NxConfig, SetsThresholdAndOutputLevel) {
  // 9000 is clamped to 5000 and 100 to 1600, which has no output code and gets 70. The nx25
  // ignores its setting and stays at 3300.
  const struct {
    const char* model;
    std::uint16_t millivolts;
    std::uint8_t threshold, output;
  } cases[] = {{"nx50", 1800, 70, 30},   {"nx50", 2800, 110, 44}, {"nx50", 3600, 141, 79},
               {"nx50", 9000, 196, 114}, {"nx50", 100, 62, 70},   {"nx25", 5000, 129, 70}};
  for (const auto& [model, millivolts, threshold, output] : cases) {
    NxConfig config = config_of(model);
    config.threshold_mv = millivolts;
    EXPECT_EQ(frame_of(config)[20], threshold) << millivolts;
    EXPECT_EQ(frame_of(config)[21], output) << millivolts;
  }
}

TEST(NxConfig, SharesTheMemoryBetweenCaptureAndPattern) {
  using enum Operation;
  const struct {
    Operation operation;
    Sample wanted_depth, wanted_length, depth, gen_len;
  } cases[] = {{capture, 5, 100, 8, 0},
               {capture, 1'000'003, 0, 1'000'000, 0},
               {generation, 1'000'000, 2'000'000, 1'000'000, 1'000'000},
               {generation, 1003, -5, 1000, 4},
               {mixed, 800'000, 600'000, 800'000, 200'000},
               {mixed, 1000, 600'000, 1000, 1000},
               {mixed, 1'000'000, 600'000, 999'996, 4}};
  for (const auto& [operation, wanted_depth, wanted_length, depth, gen_len] : cases) {
    NxConfig config{.model = DeviceModel::from_id("nx50"), .operation = operation};
    config.fit_to_memory(wanted_depth, wanted_length);
    EXPECT_EQ(std::pair(config.depth, config.gen_len), std::pair(depth, gen_len));
  }
}

TEST(NxPattern, IsPackedIntoWholeWords) {
  // Only the low four bits of each sample count. A, B, C, D form 0xABCD, stored low byte first,
  // and the lone E is repeated to fill its word.
  EXPECT_THAT(pack_nx_samples(Bytes{0xFA, 0xB, 0xC, 0x1D, 0xE}), ElementsAre(0xCD, 0xAB, 0xEE, 0xEE));
}

TEST(NxVersion, RefusesAByteOfNeitherImage) {
  EXPECT_EQ(NxVersion::decode(0x05).error(), "the device answered an unexpected version byte 0x05");
  // The family is checked before the bridge is opened, so this needs no device.
  EXPECT_EQ(open_nx("7706250001").error(), "serial number 7706250001 is not an NX");
}

}  // namespace
}  // namespace korvane::nx
