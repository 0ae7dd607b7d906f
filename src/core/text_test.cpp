#include "core/text.h"

#include <gmock/gmock.h>

namespace korvane {
namespace {

TEST(Text, OnlyWellFormedCharactersAreUtf8) {
  for (const char* good : {"", "a½€😀", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF"}) EXPECT_TRUE(is_utf8(good)) << good;
  // A stray continuation, three overlong forms, a surrogate, U+110000, and two that are cut short.
  for (const char* bad : {"\x80", "\xC0\x80", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xE2\x82", "\xE2\x82x"}) {
    EXPECT_FALSE(is_utf8(bad)) << testing::PrintToString(bad);
  }
  EXPECT_EQ(to_utf8_lossy("½\xFF€"), "½\uFFFD€");
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \u00a0\ta à\u3000\r\n"), "a à");
  EXPECT_EQ(trim(" \n"), "");
}

TEST(Text, ControlCharactersAreEscaped) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain, é €", "plain, é €"},
      {"a\nb\r\n\tc", R"(a\nb\r\n\tc)"},
      {std::string_view("\0\x1b[2J\x7f", 6), R"(\x00\x1b[2J\x7f)"},
      {"\u0085\u009f\u00a0\u2028\u2029\u202f", "\\u0085\\u009f\u00a0\\u2028\\u2029\u202f"},
      {"\xc2\n\xff", "\xc2\\n\xff"},
      {"\u2027\u202a\u202e\u202f\u2065\u2066\u2069\u206a", "\u2027\\u202a\\u202e\u202f\u2065\\u2066\\u2069\u206a"},
      {"\xe2\x80", "\xe2\x80"},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_EQ(escape_controls(text), escaped) << text;
    EXPECT_EQ(holds_controls(text), escaped != text) << text;
  }
}

TEST(Text, SplitKeepsEmptyPieces) { EXPECT_THAT(split(",a,,b", ','), testing::ElementsAre("", "a", "", "b")); }

TEST(Text, ANumberIsTheWholeTextAndInRange) {
  EXPECT_EQ(parse_number<std::uint16_t>("65535"), 65535);
  for (const char* bad : {"", "65536", "-1", "1 ", "0x1"}) EXPECT_FALSE(parse_number<std::uint16_t>(bad)) << bad;
}

}  // namespace
}  // namespace korvane
