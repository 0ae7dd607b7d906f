/*
 * Checks the conversions on records built in place, so no workspace file is read. The cases
 * concentrate on precedence and boundary values: which record names the device, when the settings
 * override the samples, how extreme levels and positions are bounded, and which views yield no
 * state at all.
 */
#include "workspace/legacy/conversions.h"

#include <gmock/gmock.h>

namespace korvane::legacy {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using testing::SizeIs;

TEST(LegacyConversions, NamesTheDeviceBySerialThenTypeThenFamily) {
  // In the first case type 110 means NX25 and family 3 means NX, yet the recognised serial
  // overrules both. The rate follows the serial alone: `12-DEMO` is named TK800 by its family but
  // still gets the fallback rate 1.
  const struct {
    const char* serial;
    std::uint16_t type;
    std::uint8_t family;
    const char* key;
    const char* name;
    std::uint64_t rate;
  } cases[] = {
      {"7707250001", 110, 3, "hw:7707250001", "RV60 (sn 7707250001)", 250'000'000},
      {"7706050001", 0, 0, "hw:7706050001", "NX50 (sn 7706050001)", 50'000'000},
      {"7708018-DEMO", 0, 0, "tkd810", "TK810 (demo)", 1'000'000'000},
      {"12-DEMO", 999, 5, "hw:12-DEMO", "TK800 (sn 12-DEMO)", 1},
      {"", 380, 5, "hw:", "RV40k (sn )", 1},
      {"", 999, 6, "hw:", "unknown device (sn )", 1},
  };
  for (const auto& [serial, type, family, key, name, rate] : cases) {
    const LegacyWorkspace file = {.serial = serial, .family = Family{family}, .device_type = type, .channel_count = 5};
    // The expected serial is taken from the expected key, so the demo case needs no column of its
    // own for having none.
    const auto kept_serial = serial_in_key(key);
    EXPECT_THAT(legacy_origin(file), FieldsAre(key, name, kept_serial, SizeIs(5)));
    EXPECT_EQ(legacy_sample_settings(std::nullopt, file).sample_rate, rate) << name;
  }
}

TEST(LegacyConversions, PrefersTheSettingsRateAndLengthToTheSamples) {
  const LegacyWorkspace file = {.serial = "7707250001", .samples = {.sample_rate = 10, .end_sample = 20}};
  EXPECT_THAT(legacy_sample_settings({{.sample_rate = 30, .samples = 40}}, file), FieldsAre(30U, 40));
  // A rate of 0 and a length of -1 count as not recorded, so the values of the samples stay.
  EXPECT_THAT(legacy_sample_settings({{.sample_rate = 0, .samples = -1}}, file), FieldsAre(10U, 20));
}

TEST(LegacyConversions, KeepsTheRequestWithinItsBounds) {
  using Limits = std::numeric_limits<float>;
  const LegacyCaptureSettings settings = {.logic_levels = {0, -1.2F, 1.8F, Limits::quiet_NaN(), Limits::infinity()},
                                          .sequence = "a_and_b",
                                          .trigger_position = 0.99F};
  // The empty file has no trigger, so the sequence and position set above are dropped along with
  // it.
  const CaptureRequest plain = legacy_capture_request(settings, {});
  EXPECT_THAT(plain.logic_levels, ElementsAre(3.3F, 3.3F, 1.8F, 3.3F, Limits::max()));
  EXPECT_EQ(plain.mode, "timing");
  EXPECT_FALSE(plain.trigger);

  const LegacyWorkspace file = {.trigger_b = {.kind = TriggerKind::external_rising}};
  // Setting only trigger B keeps the whole request: A stays a default description, and the
  // position 0.99 is cut to 0.9.
  EXPECT_EQ(legacy_capture_request(settings, file).trigger,
            (TriggerRequest{{}, {TriggerDefDesc::Ext{"rising", "100k"}}, "a_and_b", 0.9F, "single"}));
}

TEST(LegacyConversions, TheViewStateHoldsOnlyWhatDiffersFromTheDefault) {
  // A zoom of 4 pixels per sample becomes 1/4 = 0.25 samples per pixel, and 5e-324 has a
  // reciprocal that overflows, which is expected as null. When channel 2 has two rows, its later
  // label wins and the row order lists it twice.
  const struct {
    LegacyViews views;
    std::size_t channels;
    const char* state;
  } cases[] = {
      {{{{"Channel 1", 0}, {"", 1}, {"beyond", 2}}, 5, -1}, 2, ""},
      {{{{"", 0}, {"", 1}}}, 3, R"({"rowOrder":["c0","c1"],"v":1})"},
      {{{{"Channel B4", 12}}}, 16, ""},
      {{{{"Channel A1", 0}}}, 9, R"({"channelLabels":{"0":"Channel A1"},"v":1})"},
      {{{{"a", 2}, {"b", 10}, {"c", 2}}},
       16,
       R"({"channelLabels":{"10":"b","2":"c"},"rowOrder":["c2","c10","c2"],"v":1})"},
      {{{}, 7, 4}, 1, R"({"v":1,"viewport":{"first":0.0,"spp":0.25}})"},
      {{{}, 0, 5e-324}, 1, R"({"v":1,"viewport":{"first":0.0,"spp":null}})"},
  };
  for (const auto& [views, channels, state] : cases) EXPECT_EQ(legacy_ui_state(views, channels).value_or(""), state);
}

}  // namespace
}  // namespace korvane::legacy
