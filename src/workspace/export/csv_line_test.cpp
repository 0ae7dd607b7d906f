/*
 * Writes CSV lines to real files and checks the resulting bytes, the rounding of times and the
 * error of a full disk. The first two tests share a helper that flushes the line and reads the
 * file back. The last one writes to `/dev/full`, so it needs a system that has this device.
 */
#include "workspace/export/csv_line.h"

#include <limits>
#include <random>

#include <gmock/gmock.h>

#include "core/files.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

std::string written(const CsvFormat& format, auto write) {
  const TempDir folder;
  File file = File::open(folder / "file", File::Mode::write).value();
  CsvLine line(file, format);
  write(line);
  EXPECT_TRUE(line.flush());
  return read_file(folder / "file").value();
}

// With "1" as the separator, the time 10 and the level 1 contain it and are quoted, while the
// level 0 is not. With ",;" only the comma separates, so "1.5;" stays bare but the time
// 0,250000000 needs quotes.
TEST(CsvLine, QuotesOnlyWhatNeedsIt) {
  const struct {
    CsvFormat format;
    Sample sample;
    std::string field;
    std::string line;
  } cases[] = {
      {{.sample_rate = 1'000'000}, 1, "a;b", R"(0.000001000;"a;b";1;0)"},
      {{.sample_rate = 2}, -3, ",", "-1.500000000;,;1;0"},
      {{.separator = "\t"}, 7, "", "7.000000000\t\t1\t0"},
      {{.separator = ",;", .decimal_comma = true, .sample_rate = 4}, 1, "1.5;", R"("0,250000000",1.5;,1,0)"},
      {{.decimal_comma = true, .sample_rate = 4}, -1, "x\"y", R"(-0,250000000;"x""y";1;0)"},
      {{.separator = "§x", .state_mode = true}, -42, "a§", R"(-42§"a§"§1§0)"},
      {{.separator = "§", .state_mode = true}, 0, "°", "0§°§1§0"},
      {{.separator = "1", .state_mode = true}, 10, "\r", "\"10\"1\"\r\"1\"1\"10"},
      {{.state_mode = true}, 5, "\n", "5;\"\n\";1;0"},
      {{}, std::numeric_limits<Sample>::min(), "", "-9223372036854775808.000000000;;1;0"},
  };
  for (const auto& example : cases) {
    const auto write = [&](CsvLine& line) {
      line.begin_row(example.sample);
      line.push_field(example.field);
      line.push_level(true);
      line.push_level(false);
      EXPECT_TRUE(line.end_line());
    };
    EXPECT_EQ(written(example.format, write), example.line + "\r\n");
  }
}

TEST(CsvLine, RoundsTimesCorrectly) {
  std::mt19937_64 random;
  // At 2 GS/s every other sample lies next to a tie.
  for (const std::uint64_t rate : {3ULL, 1024ULL, 24'000'000ULL, 1'000'000'000ULL, 2'000'000'000ULL}) {
    std::string expected;
    const std::string text = written({.sample_rate = rate}, [&](CsvLine& line) {
      for (int row = 0; row < 30'000; ++row) {
        // A shift of at least 1 keeps the number below 2^63, so it fits a signed sample. Shifts up
        // to 63 bring samples of all magnitudes, down to 0 and 1.
        const auto sample = Sample(random() >> (1 + row % 63));
        // Multiplies by the reciprocal as `CsvLine` does. A division could give a neighbouring
        // double and another last digit.
        expected += fmt::format("{:.9f}\r\n", double(sample) * (1 / double(rate)));
        line.begin_row(sample);
        EXPECT_TRUE(line.end_line());
      }
    });
    EXPECT_TRUE(text == expected) << rate;
  }
}

TEST(CsvLine, WritesAsItGoes) {
  File full = File::open("/dev/full", File::Mode::write).value();
  CsvLine line(full, {});
  Result<void> outcome;
  // Lines wait in memory until they reach 256 KiB. A row takes at least 13 bytes here, so the
  // first write comes within about 20,200 rows.
  for (Sample sample = 0; outcome && sample < 100'000; ++sample) {
    line.begin_row(sample);
    outcome = line.end_line();
  }
  EXPECT_EQ(outcome, fail("No space left on device"));
}

}  // namespace
}  // namespace korvane
