/*
 * Builds configuration blobs byte by byte and checks the settings decoded from them for each
 * device family. The fields are put at absolute offsets, so the tests pin down the layouts
 * independently of the decoders' running position. Several values are chosen out of range or
 * distinct from their neighbours, to show which field was read and what it falls back to.
 */
#include "workspace/legacy/configuration.h"

#include <gmock/gmock.h>

#include "support/legacy_file.h"

namespace korvane::legacy {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;

/// A blob whose fields are put at their offsets.
struct Blob {
  // The filler is not zero, so a decoder that reads a byte it should skip gets a conspicuous value
  // or a version it rejects.
  explicit Blob(std::size_t size) : bytes(size, 0xEE) {}

  Blob& put(std::size_t offset, auto value) {
    // The type of the value sets how many bytes are written, hence arguments such as 3U and
    // Sample{1000}. Only the first byte's offset is checked, so the whole value has to fit.
    store_le(&bytes.at(offset), value);
    return *this;
  }
  Blob& put_bytes(std::size_t offset, const Bytes& values) {
    for (const std::uint8_t value : values) bytes.at(offset++) = value;
    return *this;
  }
  Blob& put_frequency(std::size_t offset, std::uint32_t hertz) { return put_bytes(offset, {1}).put(offset + 2, hertz); }
  // 250 of 1000 samples after the trigger put the trigger at 0.75 in the tests below.
  Blob& put_extent(std::size_t offset) { return put(offset, Sample{1000}).put(offset + 8, Sample{250}); }
  Blob& put_end_magic() { return put(bytes.size() - 4, 0xAABBCCDDU); }

  Bytes bytes;
};

Bytes dm70_blob() {
  Blob blob(66);
  // The three frequencies differ, so the expected 125 MHz shows that the third one becomes the
  // sample rate.
  blob.put_bytes(0, {1, 1}).put(2, 3U).put_frequency(6, 1).put_frequency(20, 2).put_frequency(34, 125'000'000);
  return blob.put(48, std::uint16_t{1650}).put_extent(50).bytes;
}

// Version 1 is one byte longer, as its trigger and pattern parts each have an extra byte and
// version 2 has one more at the end of the group.
Bytes tk800_group(std::uint8_t version, std::uint16_t millivolts, std::uint8_t clock, std::uint8_t edge) {
  const bool is_old = version == 1;
  Blob group(is_old ? 121 : 120);
  group.put(0, version);
  // The last pull code, 7, is beyond the table and is expected to read as "down".
  group.put_bytes(1, {1}).put(2, millivolts).put_bytes(6, {1, 2, 0, 0, 0, 0, 0, 0, 7});
  group.put_bytes(24, {1}).put(25, std::uint16_t{500}).put_bytes(29, Bytes(9, 2));
  group.put_bytes(47, {clock, edge}).put(50, version);
  for (const std::size_t engine : {51, 57, 63, 76}) group.put_bytes(engine, {1});
  // The flag for generating on the trigger is set in version 1 groups alone, which lets a test
  // tell whose flag was kept.
  return group.put_bytes(is_old ? 94 : 93, {version, 0xEE, is_old}).bytes;
}

// A decoding error makes value() throw, which fails the test. The channel count matters for the
// TK800 alone.
LegacyCaptureSettings decode(Family family, const Bytes& blob, std::size_t channels = 9) {
  return decode_configuration_blob(blob, family, channels).value();
}

/// "e" for an input that is enabled and "t" for one that is terminated.
std::vector<std::string> inputs_of(const LegacyCaptureSettings& settings) {
  std::vector<std::string> inputs;
  for (const auto& [enabled, termination] : settings.industrial) {
    inputs.push_back(std::string(enabled ? "e" : "") + (termination == "120ohm" ? "t" : ""));
  }
  return inputs;
}

TEST(LegacyConfiguration, ReadsTheNxAndTheDm70) {
  EXPECT_THAT(decode(Family::nx, legacy_nx_blob(1000, 250, 1.5)),
              FieldsAre(ElementsAre(1.5F), IsEmpty(), IsEmpty(), std::nullopt, "", 50'000'000U, 1000, std::nullopt,
                        0.75F, false, false));
  // Both counts lie just outside the valid range of 1 to 1000, so the position keeps its default.
  for (const Sample after_trigger : {0, 1001}) {
    EXPECT_EQ(decode(Family::nx, legacy_nx_blob(1000, after_trigger, 1.5)).trigger_position, 0);
  }
  EXPECT_THAT(decode(Family::dm70, dm70_blob()),
              FieldsAre(ElementsAre(1.65F), IsEmpty(), IsEmpty(), std::nullopt, "a_and_b", 125'000'000U, 1000,
                        std::nullopt, 0.75F, false, false));
}

TEST(LegacyConfiguration, ReadsTheRv40) {
  Blob blob(50);
  blob.put_bytes(0, {0}).put_extent(1).put_bytes(25, {1, 4, 9, 1, 0, 1}).put_end_magic();
  // After the sequence code come six enable flags, where 2 counts as set just like 1, and then the
  // flags for inputs 5, 4 and 3.
  blob.put_bytes(36, {1, 1, 0, 0, 0, 0, 2, 1, 0, 0});
  const LegacyCaptureSettings settings = decode(Family::rv40, blob.bytes);
  EXPECT_THAT(settings, FieldsAre(ElementsAre(2.5F, 5.0F, 3.3F), IsEmpty(), testing::_, "falling", "a_then_b", 0U, 1000,
                                  8, 0.75F, true, false));
  EXPECT_THAT(inputs_of(settings), ElementsAre("e", "", "", "", "", "et"));
  EXPECT_EQ(decode(Family::rv40, blob.put_bytes(29, {7}).bytes).state_edge, "rising");
  // The blob still holds the unknown edge 7 from the line before, but with the state flag cleared
  // no edge is reported.
  EXPECT_EQ(decode(Family::rv40, blob.put_bytes(28, {0}).bytes).state_edge, std::nullopt);
}

TEST(LegacyConfiguration, ReadsTheRv60) {
  Blob blob(82);
  // The input word is 0x1A05 in little-endian order, with bit 12 set to show that it is masked
  // off. Sequence code 9 is out of range and falls back to "a_or_b".
  blob.put_bytes(0, {2, 0x05, 0x1A, 1}).put(4, 9U).put_bytes(8, {0}).put_frequency(11, 1).put_frequency(27, 2);
  blob.put(41, 2U).put_frequency(45, 250'000'000).put(59, std::array<std::uint16_t, 3>{0, 1800, 3300}).put_extent(65);
  const LegacyCaptureSettings settings = decode(Family::rv60, blob.bytes);
  EXPECT_THAT(settings, FieldsAre(ElementsAre(0.0F, 1.8F, 3.3F), IsEmpty(), testing::_, "falling", "a_or_b",
                                  250'000'000U, 1000, std::nullopt, 0.75F, false, false));
  EXPECT_THAT(inputs_of(settings), ElementsAre("et", "", "et", "", "", ""));
  // 4 is just past the table, and 257 would pass for 1 if only the low byte were looked at.
  for (const unsigned edge : {4, 257})
    EXPECT_EQ(decode(Family::rv60, blob.put(41, edge).bytes).state_edge, std::nullopt);
}

TEST(LegacyConfiguration, ReadsTheTk800sGroupsFromTheLast) {
  for (const std::uint8_t version : {1, 2}) {
    Bytes blob = {version};
    // Stored from last to first, so the 1000 mV group holds channels 0 to 17. It has no edge,
    // which leaves the clock to the 2000 mV group: 18 + 17 = 35.
    append(blob, tk800_group(2, 3000, 0, 1));
    append(blob, tk800_group(2, 2000, 1, 3));
    append(blob, tk800_group(1, 1000, 0, 0));
    append(blob, Blob(32 + version).put(1, 500'000'000U).put_extent(5).put_bytes(23, {1, 1}).put_end_magic().bytes);

    const LegacyCaptureSettings settings = decode(Family::tk800, blob, 54);
    EXPECT_THAT(settings, FieldsAre(ElementsAre(1.0F, 0.5F, 2.0F, 0.5F, 3.0F, 0.5F), testing::SizeIs(54), IsEmpty(),
                                    "dual", "a_or_b", 500'000'000U, 1000, 35, 0.75F, true, true));
    EXPECT_THAT(std::vector(settings.pulls.begin(), settings.pulls.begin() + 10),
                ElementsAre("up", "none", "down", "down", "down", "down", "down", "down", "down", "none"));
    // With 36 channels only two groups are read, and the third is then taken for the rest of the
    // configuration and refused.
    EXPECT_FALSE(decode_configuration_blob(blob, Family::tk800, 36));
  }
}

TEST(LegacyConfiguration, RefusesOtherLayouts) {
  // Sets the size and then raises one byte by 1. Growing the blob appends a zero byte.
  const auto changed = [](Bytes blob, std::size_t size, std::size_t offset) {
    blob.resize(size);
    ++blob.at(offset);
    return blob;
  };
  // It has 63 bytes, so the cases that ask for that size change a single byte: the version at 0 or
  // the last byte of the magic word at 62. In the DM70 cases, raising offset 2 only alters the
  // sequence code, which can't fail, so the error comes from the size.
  const Bytes nx = legacy_nx_blob(1, 1, 1);
  const std::tuple<Family, Bytes, const char*> cases[] = {
      {Family::nx, changed(nx, 63, 0), "nx configuration: unsupported blob version 1"},
      {Family::nx, changed(nx, 63, 62), "nx configuration: configuration blob does not end with its magic word"},
      {Family::dm70, changed(dm70_blob(), 67, 2), "dm70 configuration: 1 bytes left over"},
      {Family::dm70, changed(dm70_blob(), 65, 2), "truncated configuration blob"},
      {Family::dm70, changed(dm70_blob(), 66, 20), "frequency: unsupported blob version 2"},
      {Family{6}, nx, "unknown device family 6"},
  };
  for (const auto& [family, blob, error] : cases) {
    const auto settings = decode_configuration_blob(blob, family, 4);
    EXPECT_EQ(settings ? "" : settings.error(), error);
  }
}

}  // namespace
}  // namespace korvane::legacy
