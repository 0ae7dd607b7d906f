/*
 * Builds workspace files with `LegacyFile`, sends their bytes through `read_legacy_stream` and
 * compares the workspace or the error that comes back. Most tests go through `read`, which puts
 * the bytes into a file first, and `error_of` turns a failure into one string that also tells
 * refusals from damage. The tests cover whole layouts, cut and patched files, the choice among
 * blobs, and the limits of the transition and period decoding.
 */
#include "workspace/legacy/stream.h"

#include <gmock/gmock.h>

#include "support/legacy_file.h"
#include "support/stores.h"
#include "support/temp_dir.h"
#include "workspace/legacy/conversions.h"

namespace korvane::legacy {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;
using testing::SizeIs;
using testing::StartsWith;
using Chunk = LegacyFile::Chunk;
using namespace std::string_literals;

// The reader and `folder` are gone once this returns, so the workspace has to stand without its
// file.
Result<LegacyWorkspace, LegacyError> read(std::string_view bytes, Transitions transitions = Transitions::load) {
  const TempDir folder;
  return read_legacy_stream(File::open(folder.write("old", bytes), File::Mode::read).value(), transitions);
}

/// A refusal is marked with "!".
std::string error_of(std::string_view bytes, Transitions transitions = Transitions::load) {
  const auto workspace = read(bytes, transitions);
  if (workspace) return "";
  return (workspace.error().is_refusal ? "!" : "") + workspace.error().text;
}

// Gives six files: version 3 with wide lengths and version 4 with wide and with narrow ones, each
// without and with the oldest records.
std::vector<LegacyFile> every_layout() {
  std::vector<LegacyFile> files;
  for (const auto& [version, narrow] : {std::pair{3, false}, {4, false}, {4, true}}) {
    for (const bool oldest : {false, true}) {
      // The reference is used up before the next `emplace_back`, which may move the elements.
      LegacyFile& file = files.emplace_back(LegacyFile::full(version));
      file.narrow_lengths = narrow;
      file.oldest_records = oldest;
    }
  }
  return files;
}

TEST(LegacyStream, ReadsEveryLayout) {
  for (const LegacyFile& file : every_layout()) {
    SCOPED_TRACE(fmt::format("{} {} {}", file.version, file.narrow_lengths, file.oldest_records));
    ASSERT_EQ(error_of(file.bytes()), "");
    const LegacyWorkspace found = read(file.bytes()).value();
    const bool is_4 = file.version == 4;

    EXPECT_EQ(found.serial, "7707250001");
    EXPECT_EQ(found.channel_count, is_4 ? 4U : 9U);
    EXPECT_EQ(found.trigger_normal, is_4 && !file.oldest_records);
    // The fields are matched in the order they are declared: stores, rate, end sample. The rate is
    // 0 for the oldest records of file version 4, because a period is read there only from a
    // transition store of version 4.
    EXPECT_THAT(found.samples, FieldsAre(SizeIs(2), is_4 && file.oldest_records ? 0U : 1'000'000U, 1000));
    EXPECT_EQ(transitions_of(found.samples.stores[0]),
              (LevelChanges{{0, true}, {10, false}, {200, true}, {900, false}}));
    ASSERT_THAT(found.markers, SizeIs(4));
    EXPECT_THAT(found.markers[1], FieldsAre(9, 700, MarkerKind::trigger));
    ASSERT_THAT(found.measurements, SizeIs(3));
    EXPECT_THAT(found.measurements[0], FieldsAre(Bytes{9, 20, 3}, 9, 7, 0, 5));
    EXPECT_THAT(found.measurements[2], FieldsAre(IsEmpty(), 5, 7, 1, 3));
    ASSERT_THAT(found.decoders, SizeIs(2));
    EXPECT_EQ(found.decoders[0].name.value_or(found.decoders[0].file_name), is_4 ? "uart.js" : "uArt");
    EXPECT_THAT(found.decoders[0].values, ElementsAre(GuiValue{"line", "1"}, GuiValue{"baud", "9600", "9.6k"}));
    EXPECT_THAT(found.builders, ElementsAre("sweep"));
    EXPECT_EQ(legacy_ui_state(found.views, 4),
              R"({"channelLabels":{"1":"Takt ½ €😀"},"hiddenRows":["c2"],"rowOrder":["c1","c0","c2"],"v":1,)"
              R"("viewport":{"first":10000.0,"spp":2.0}})");

    // Skipping leaves out the stores alone. The end samples and the period are still read, so the
    // rate and the end must match those of a full load.
    EXPECT_THAT(read(file.bytes(), Transitions::skip).value().samples,
                FieldsAre(IsEmpty(), found.samples.sample_rate, 1000));
  }
}

TEST(LegacyStream, AFileCutAnywhereIsDamaged) {
  const TempDir folder;
  for (const int version : {3, 4}) {
    const Path path = folder.write("old", LegacyFile::full(version).bytes());
    // The sizes run from one byte short of the whole file down to 0. Going downwards matters: each
    // resize only drops bytes, while growing the file again would fill it with zeros.
    for (std::size_t size = fs::file_size(path); size-- > 0;) {
      fs::resize_file(path, size);
      // Skipped chunks must notice the end of the file just as loaded ones do.
      for (const Transitions transitions : {Transitions::skip, Transitions::load}) {
        const auto workspace = read_legacy_stream(File::open(path, File::Mode::read).value(), transitions);
        ASSERT_FALSE(workspace) << size;
        // The `false` is `is_refusal`: even a file cut within its first bytes counts as damaged,
        // not as foreign.
        ASSERT_THAT(workspace.error(), FieldsAre("unexpected end of file", false)) << size;
      }
    }
  }
}

TEST(LegacyStream, TellsRefusalsFromDamage) {
  // Each case overwrites bytes of a valid file at `offset`. Numbers are big-endian: the file
  // version is at 8 to 11, the workspace magic at 12 to 15 and the workspace version at 16 to 19,
  // so a patch at 11 or 19 changes a lowest byte. The two cases at 24 lie on both sides of a
  // limit: 100000001 elements are refused outright, while 100000000 are accepted and then run out
  // of file. The `s` suffix keeps zero bytes, at which a plain literal would end.
  const struct {
    int version;
    std::size_t offset;
    std::string bytes;
    const char* error;
  } cases[] = {
      {4, 7, "6", "!This is not a Korvane workspace file."},
      {4, 11, "\2", "!This workspace was written by a version of Korvane too old"},
      {4, 8, "\xFF\xFF\xFF\xFF", "file version -1"},
      {4, 12, "\xD0\xC0\xB0\xA0", "workspace magic 0xd0c0b0a0"},
      {4, 19, "\7", "workspace version 7"},
      {3, 19, "\x08", "workspace version 8"},
      {4, 24, "\x05\xF5\xE1\x01", "implausible element count 100000001"},
      {4, 24, "\x05\xF5\xE1\x00"s, "unexpected end of file"},
      {4, 41, "\4", "device: unsupported version 4"},
      {4, 49, "\2", "device: expected marker 0x44657601, found 0x44657602"},
      {4, 58, "\1\0\1"s, "implausible channel count 65537"},
      {4, 67, "\1\0\1"s, "implausible channel count 65537"},
      {4, 70, "\3", "channel store: unsupported version 3"},
      {3, 35, "\2", "!This workspace was captured on a Ostrel,"},
      {3, 35, "\3", "!This workspace was captured on an NX,"},
      {3, 35, "\5", "!This workspace names no device this version can open."},
      {3, 37, "\x7F", "implausible string length 2130706462"},
      {3, 42, "\n", R"(expected the marker DVXDEVICE-START, found "\nVXDEVICE-START")"},
      {3, 75, "\x10", "marker: expected 0x11223344, found 0x10223344"},
  };
  for (const auto& [version, offset, bytes, error] : cases) {
    // As many bytes are replaced as are put in, so all later fields keep their places.
    EXPECT_THAT(error_of(LegacyFile::full(version).bytes().replace(offset, bytes.size(), bytes)), StartsWith(error));
  }
}

// Of three blobs the first is the configuration. Of eight it is the third, and the program in
// second place becomes `program_b`. A ninth is an error.
TEST(LegacyStream, TheNumberOfBlobsTellsWhichIsTheConfiguration) {
  const Bytes program = legacy_program_blob(9, {});
  EXPECT_EQ(read(LegacyFile{.blobs = {{7}, program, {8}}}.bytes()).value().config_blob, Bytes{7});

  LegacyFile file = {.blobs = {{7}, program, {8}, {}, {}, {}, {}, {}}};
  const LegacyWorkspace found = read(file.bytes()).value();
  EXPECT_EQ(found.config_blob, Bytes{8});
  EXPECT_FALSE(found.program_a);
  EXPECT_EQ(found.program_b.value().kind, TriggerKind::external_rising);

  file.blobs.emplace_back();
  EXPECT_EQ(error_of(file.bytes()), "the device block does not end");
}

TEST(LegacyStream, MakesSoundStoresOfAnyChunks) {
  constexpr Sample LAST = std::numeric_limits<Sample>::max();
  const Chunk pulses = Chunk::of(0, {{0, false}, {50, true}, {100, false}, {130, true}});
  // Twenty groups of zero bits that each announce another, then a last one with 63 and a high
  // level. At six bits a group the shift reaches 66 after eleven groups, and later bits are
  // dropped, so the distance stays 0 and the transition falls on the chunk's base, 7.
  Bytes overlong(20, 0x01);
  overlong.push_back(0xFE);
  // In the raw bytes bit 0 says that more follows, bit 1 is the level and the upper six bits are
  // distance, lowest group first. Distances count from the chunk's base: in "backwards" 0x0E is
  // 100 + 3 and high, and 0x08 is 100 + 2 and low, which is moved up to 103. In "across chunks"
  // 0x05 and 0x06 join to 1 + 64, counted from the first chunk's base, 2000.
  const struct {
    const char* name;
    std::vector<Chunk> chunks;
    Sample offset;
    LevelChanges expected;
    Sample end;
  } cases[] = {
      {"nothing", {}, 0, {}, 0},
      {"only a level", {Chunk::of(0, {{40, true}})}, 0, {{0, true}}, 1000},
      {"backwards", {{100, {0x00, 0x0E, 0x08}}}, 0, {{0, false}, {103, true}, {103, false}}, 1000},
      {"repeated levels",
       {Chunk::of(0, {{0, true}, {5, true}, {10, false}, {20, false}, {30, true}})},
       0,
       {{0, true}, {10, false}, {30, true}},
       1000},
      {"across chunks", {{2000, {0x00, 0x05}}, {9, {0x06}}}, 0, {{0, false}, {2065, true}}, 2065},
      {"beyond 64 bits", {{0, {0x00}}, {7, overlong}}, 0, {{0, false}, {7, true}}, 1000},
      {"saturating", {{LAST - 1, {0x00, 0xFE}}}, 0, {{0, false}, {LAST, true}}, LAST},
      {"offset on an edge", {pulses}, 100, {{0, false}, {30, true}}, 900},
      {"offset after all edges", {pulses}, 2000, {{0, true}}, 0},
  };
  for (const auto& [name, chunks, offset, expected, end] : cases) {
    // Version 3 is used because version 4 stores are read with an offset of 0. With offset 100 the
    // edges at 50 and 100 only settle the level at sample 0, and the one at 130 moves to 30.
    const LegacyFile file = {.version = 3, .stores = {{chunks, 1000}}, .offset = offset};
    const LegacySamples samples = read(file.bytes()).value().samples;
    EXPECT_EQ(transitions_of(samples.stores.at(0)), expected) << name;
    EXPECT_EQ(samples.stores.at(0)->snapshot()->end_sample, end) << name;
    // This end comes from the file's end sample alone. A late transition extends its own store, as
    // to 2065 in "across chunks", but not this.
    EXPECT_EQ(samples.end_sample, std::max<Sample>(1000 - offset, 0)) << name;
  }
}

TEST(LegacyStream, ReadsChunksLongerThanItsBuffer) {
  LevelChanges changes;
  // Levels alternate, so none is dropped as a repeat. Distances reach 19,999 * 77 = 1,539,923,
  // which takes four groups of six bits, so a transition may be split between two pieces of a
  // chunk.
  for (Sample index = 0; index < 20'000; ++index) changes.push_back({index * 77, index % 2 == 0});
  for (const int version : {3, 4}) {
    const LegacyFile file = {.version = version, .stores = {{{Chunk::of(0, changes)}, 2'000'000}}};
    EXPECT_EQ(transitions_of(read(file.bytes()).value().samples.stores.at(0)), changes);
  }
}

TEST(LegacyStream, TurnsThePeriodIntoARate) {
  using Limits = std::numeric_limits<double>;
  // 1 / 0.4 is 2.5 and rounds away from zero to 3. NaN fails the test for a positive period,
  // infinity gives 1 / infinity = 0, and the smallest denormal gives an infinite rate that
  // saturates.
  const std::pair<double, std::uint64_t> cases[] = {{4e-9, 250'000'000},
                                                    {0.4, 3},
                                                    {0, 0},
                                                    {-1e-6, 0},
                                                    {Limits::infinity(), 0},
                                                    {Limits::quiet_NaN(), 0},
                                                    {Limits::denorm_min(), UINT64_MAX}};
  for (const auto& [period, rate] : cases) {
    EXPECT_EQ(read(LegacyFile{.period = period}.bytes()).value().samples.sample_rate, rate) << period;
  }
}

}  // namespace
}  // namespace korvane::legacy
