/*
 * Pins the exact text that a `Writer` gives for single numbers and strings, mostly through tables
 * of inputs and expected results, run by one helper.
 */
#include "core/json/writer.h"

#include <cmath>

#include <gtest/gtest.h>

namespace korvane::json {
namespace {

// Taking the value by `auto` keeps its type, so a float reaches the float overload and is not
// widened to a double first.
std::string written(auto value, Style style = Style::message) {
  Writer writer(style);
  writer.write(value);
  return std::move(writer).text();
}

TEST(JsonWriter, WritesFloatsInTheirOwnWidth) {
  const std::pair<float, const char*> cases[] = {
      {0.1F, "0.1"},    {2, "2.0"},          {-12.34F, "-12.34"}, {1e12F, "1000000000000.0"},
      {1e13F, "1e+13"}, {1e-6F, "0.000001"}, {1.5e-7F, "1.5e-7"}, {3.4028235e38F, "3.4028235e+38"},
      {NAN, "null"}};
  for (const auto& [number, text] : cases) EXPECT_EQ(written(number), text);
}

TEST(JsonWriter, WritesDoubles) {
  // 1e15 and 1e-5 are the last powers written plainly; 1e16 and 1e-6 beside them switch to an
  // exponent.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},           {-0.0, "-0.0"},
      {0.001234, "0.001234"}, {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},        {1e-5, "0.00001"},
      {1e-6, "1e-6"},         {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {-HUGE_VAL, "null"}};
  for (const auto& [number, text] : cases) EXPECT_EQ(written(number), text);
}

TEST(JsonWriter, GivesFilesOnlyNumbersThatReadBack) {
  EXPECT_EQ(written(-HUGE_VALF, Style::file), "-3.4028235e+38");
  EXPECT_EQ(written(NAN, Style::file), "0.0");
}

TEST(JsonWriter, EscapesOnlyWhatItMustAndMendsBadBytes) {
  // The cut-off sequence E2 82 gives two replacement characters, one for each byte.
  const std::pair<std::string_view, const char*> cases[] = {
      {"\"\\\b\t\n\f\r\x01\x1B", R"("\"\\\b\t\n\f\r\u0001\u001b")"},
      {"/é\x7F😀", "\"/é\x7F😀\""},
      {"a\xFFz\xE2\x82", "\"a\uFFFDz\uFFFD\uFFFD\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(written(text), json);
}

}  // namespace
}  // namespace korvane::json
