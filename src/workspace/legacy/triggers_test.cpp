/*
 * Checks the conversion of legacy triggers from settings, from program blobs and from compressed
 * programs, and the refusal of damaged programs. Programs are first built as bytes, by
 * `compressed_program` or the blob helpers, and then read and converted, so reader and conversion
 * are tested together.
 */
#include "workspace/legacy/triggers.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/legacy_file.h"

namespace korvane::legacy {
namespace {

using None = TriggerDefDesc::None;
using Edge = TriggerDefDesc::Edge;
using Logic = TriggerDefDesc::Logic;
using Pulse = TriggerDefDesc::Pulse;
using Steps = TriggerDefDesc::Steps;
using Ext = TriggerDefDesc::Ext;

/// A program of file version 3 whose steps each ask for a rise on channel 1 and a fall on 2, within 2 s.
Bytes compressed_program(std::uint8_t kind, std::uint32_t steps) {
  Bytes step = {0, 4, 5};
  step.resize(64);
  // 0xEE fills the spare byte, which must be ignored. The flags keep the maximum and drop the
  // minimum, so the 1.0 written below must not show up in the result.
  append(step, Bytes{0xEE, 0, 1});
  append_be(step, 2.0);
  append_be(step, 1.0);
  Bytes plain = {1};
  append_be(plain, steps);
  for (; steps > 0; --steps) append(plain, step);
  plain.push_back(kind);

  // `compressBound` gives the most room that may be needed, and `compress2` sets `size` to what
  // was used, hence the second resize. The four bytes in front stay zero, as the reader does not
  // rely on them.
  uLongf size = compressBound(plain.size());
  Bytes stored(4 + size);
  EXPECT_EQ(compress2(&stored[4], &size, plain.data(), plain.size(), Z_BEST_SPEED), Z_OK);
  stored.resize(4 + size);
  return stored;
}

template <typename T>
std::string error_of(const Result<T>& result) {
  return result ? "" : result.error();
}

TEST(LegacyTriggers, ConvertsSettings) {
  using enum Condition;
  const LegacyTriggerStep step = {.t_min = 1.0, .codes = {any, low_pulse, high_pulse, high}};
  const std::tuple<std::uint8_t, std::size_t, TriggerDefDesc> cases[] = {
      {0, 4, {Edge{3, "falling"}}},
      {1, 4, {Edge{3, "rising"}}},
      {1, 3, {None{}}},
      {2, 4, {Logic{{1, 3}}}},
      {2, 66, {Logic{{1, 3, 65}}}},
      {2, 1, {None{}}},
      {3, 4, {Pulse{2, "high", 1.0}}},
      {3, 2, {None{}}},
      {4, 4, {Pulse{1, "low", 1.0}}},
      {8, 3, {Steps{{{{"x", "0", "1"}, 1.0}}}}},
      {9, 4, {Ext{"rising", "50ohm"}}},
      {12, 4, {None{}}},
  };
  for (const auto& [kind, channels, expected] : cases) {
    // The same settings hold data for each kind, so the kind alone decides what is used. With too
    // few channels the data falls outside: edge channel 3 is none on 3 channels, and a high pulse
    // on 2 and 3 is none on 2.
    const LegacyTriggerSettings settings = {TriggerKind{kind}, 0b1010, 3, step, {step}};
    EXPECT_EQ(legacy_trigger_desc(settings, channels, true), expected) << int{kind} << " of " << channels;
  }
  EXPECT_EQ(legacy_trigger_desc({.kind = TriggerKind::rising_edge, .edge_channel = 255}, 300, true), TriggerDefDesc{});
}

TEST(LegacyTriggers, ConvertsProgramBlobs) {
  // Read with five channels, which cuts off the sixth code. The first step's only fall is there,
  // so kind 0 gives none. Kind 3 gives none as well, because the `high` in the second step is not
  // looked at. Code 200 becomes "x", and the time of -1 is absent.
  const std::vector<Bytes> steps = {legacy_step_blob({200, 3, 4, 2, 3, 5}, 1, 2), legacy_step_blob({5, 1}, -1, 3)};
  const std::pair<std::uint8_t, TriggerDefDesc> cases[] = {
      {0, {None{}}},
      {1, {Edge{2, "rising"}}},
      {2, {Logic{{1, 4}}}},
      {3, {None{}}},
      {4, {Pulse{3, "low", 1.0, 2.0}}},
      {5, {Steps{{{{"x", "x", "rise", "0", "x"}, 1.0, 2.0}, {{"fall", "1", "x", "x", "x"}, std::nullopt, 3.0}}}}},
      {10, {Ext{"falling", "100k"}}},
      {12, {None{}}},
  };
  for (const auto& [kind, expected] : cases) {
    const LegacyTriggerProgram program = read_trigger_program_blob(legacy_program_blob(kind, steps)).value();
    EXPECT_EQ(legacy_trigger_program_desc(program, 5, false), expected) << int{kind};
  }
  EXPECT_EQ(legacy_trigger_program_desc({.kind = TriggerKind::logic}, 5, false), TriggerDefDesc{});
}

TEST(LegacyTriggers, ConvertsCompressedPrograms) {
  // These kinds are stored counting from 1: 6 is read as 5, a stepped kind, and 0 as none.
  const std::pair<std::uint8_t, TriggerDefDesc> cases[] = {
      {0, {None{}}},
      {1, {Edge{1, "rising"}}},
      {2, {Edge{2, "falling"}}},
      {6, {Steps{{{{"x", "rise", "fall"}, std::nullopt, 2.0}}}}},
      {11, {Ext{"falling", "100k"}}},
      {12, {None{}}},
  };
  for (const auto& [kind, expected] : cases) {
    const LegacyTriggerProgram program = read_legacy_trigger_program(compressed_program(kind, 1)).value();
    EXPECT_EQ(legacy_trigger_program_desc(program, 3, false), expected) << int{kind};
  }
}

TEST(LegacyTriggers, RefusesProgramsThatAreCutOrTooLarge) {
  const Bytes stored = compressed_program(6, 2);
  // Below four bytes the size prefix is missing; from there on the zlib stream does not reach its
  // end.
  for (std::size_t size = 0; size < stored.size(); ++size) {
    EXPECT_FALSE(read_legacy_trigger_program(ByteView(stored).first(size))) << size;
  }
  // 203,000 steps of 83 bytes make 16,849,000 bytes, just over the limit of 16,777,216.
  EXPECT_EQ(error_of(read_legacy_trigger_program(compressed_program(6, 203'000))),
            "trigger program is implausibly large");

  Bytes blob = legacy_program_blob(6, std::vector(3, legacy_step_blob({})));
  // The last byte is the kind, so the steps are whole and only the final read fails.
  blob.pop_back();
  EXPECT_EQ(error_of(read_trigger_program_blob(blob)), "truncated configuration blob");
  // 40 / 16 allows two steps, but three are announced.
  blob.resize(40);
  EXPECT_EQ(error_of(read_trigger_program_blob(blob)), "trigger program announces more steps than it holds");
}

}  // namespace
}  // namespace korvane::legacy
