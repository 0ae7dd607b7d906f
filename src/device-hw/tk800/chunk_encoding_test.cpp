/*
 * Checks the bridge words and the output settings made from a pattern chunk against values worked
 * out by hand. The words are read back as 32-bit little-endian numbers, four to a command.
 */
#include "device-hw/tk800/chunk_encoding.h"

#include <gmock/gmock.h>

namespace korvane::tk800 {
namespace {

using oci::OciStepKind;
using testing::ElementsAre;

std::vector<std::uint32_t> words_of(const oci::OciSteps& steps, std::size_t first_channel) {
  const Bytes bytes = encode_tk800_chunk(steps, first_channel);
  std::vector<std::uint32_t> words;
  for (std::size_t at = 0; at < bytes.size(); at += 4) words.push_back(load_le<std::uint32_t>(&bytes[at]));
  return words;
}

// Channel 36 is the group's first, so its level is bit 10 and channel 35 is shifted out. With the
// count of 100 (0x64) and the no-loop marker 3 in bits 28 and 29, the command is 0x30000464. The
// chunk end follows at address 1, hence 0x10000 and up.
TEST(Tk800Chunk, SendsEachByteOfACommandInAWordOfItsOwn) {
  const oci::OciSteps steps = {{.levels = oci::channel_bit(36) | oci::channel_bit(35), .count = 100},
                               {.kind = OciStepKind::chunk_end}};
  EXPECT_THAT(words_of(steps, 36), ElementsAre(0x64, 0x4004, 0x8000, 0xC030, 0x10000, 0x14000, 0x18000, 0x1C0B0));
}

TEST(Tk800Chunk, NumbersTheLoopsThatAreOpen) {
  const oci::OciStep end{.repeat = 0x0500'0000, .kind = OciStepKind::loop_end};
  // Both ends bring the number of open loops back to 0, so the third loop is numbered 0 although
  // its level in the script is 2. An end's top byte is kind 1, marker 3 and the 5 from its
  // repeats: 0x75.
  const auto words = words_of({{.loop_level = 1}, {.loop_level = 2}, end, end, {.loop_level = 2}, end}, 0);
  std::vector<int> top_bytes;
  for (std::size_t at = 3; at < words.size(); at += 4) top_bytes.push_back(words[at] & 0xFF);
  EXPECT_THAT(top_bytes, ElementsAre(0x00, 0x10, 0x75, 0x75, 0x00, 0x75));
}

TEST(Tk800Chunk, SetsUpTheOutputs) {
  using enum oci::IoType;
  oci::OciChunk chunk({.channels = 36});
  std::ranges::copy(std::array{push_pull, open_drain_no_pull, open_drain_pull_up}, chunk.io_types.begin());
  // Channel 8 comes after channel 2 in the first bank, so its 2500 wins over 1800. Channel 9 opens
  // the second bank, whose other channels are at the default and leave its 1800 alone.
  chunk.out_mv[2] = chunk.out_mv[9] = 1800;
  chunk.out_mv[8] = 2500;
  chunk.idle_levels = oci::channel_bit(1) | oci::channel_bit(35);
  chunk.clock_outputs[3] = 1000;
  Tk800DeviceConfig config{.groups = std::vector<Tk800GroupConfig>(2)};
  set_outputs(config, chunk);

  const auto& [bank_a, bank_b] = config.groups[1].banks;
  EXPECT_THAT(std::span(bank_a.pull).first(4), ElementsAre(Pull::down, Pull::none, Pull::up, Pull::down));
  EXPECT_THAT(std::span(bank_a.drive).first(4),
              ElementsAre(Drive::push_pull, Drive::open_drain, Drive::open_drain, Drive::off));
  EXPECT_EQ(std::tuple(bank_a.level, bank_b.level, config.groups[0].banks[0].level), std::tuple(2500, 1800, 3300));
  EXPECT_EQ(std::pair(config.groups[0].idle_levels, config.groups[1].idle_levels), std::pair(0x20000U, 2U));
  EXPECT_EQ(config.groups[0].banks[1].gen_clock, 1000);
}

}  // namespace
}  // namespace korvane::tk800
