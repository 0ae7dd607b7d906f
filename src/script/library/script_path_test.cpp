/*
 * Checks which names `library_script_path` turns into a path, and the exact error text for each
 * kind of name it refuses.
 */
#include "script/library/script_path.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using namespace std::string_literals;

TEST(LibraryScriptPath, StaysInTheFolder) {
  // Only the outer space and line break are trimmed; the space inside the name stays.
  EXPECT_EQ(library_script_path("/scripts", " my uart.js\n"), Path("/scripts/my uart.js"));
  EXPECT_EQ(library_script_path("/scripts", " ").error(), "empty file name");
  EXPECT_EQ(library_script_path("/scripts", "a.json").error(), "not a .js file: a.json");
  // Each pair holds a raw name and the form in which the error has to show it. The `s` suffix on
  // the name with `\0` keeps what follows the NUL, which a plain literal would lose.
  const std::pair<std::string, std::string_view> invalid[] = {
      {".a.js", ".a.js"},
      {"a..js", "a..js"},
      {"/a.js", "/a.js"},
      {"a\\b.js", "a\\b.js"},
      {"c:a.js", "c:a.js"},
      {"a.txt\0.js"s, R"(a.txt\x00.js)"},
      {"a\nb.js", R"(a\nb.js)"},
      {"a\rb.js", R"(a\rb.js)"},
      {"a\tb.js", R"(a\tb.js)"},
      {"\x1b[2Ja.js", R"(\x1b[2Ja.js)"},
      {"a\x7f.js", R"(a\x7f.js)"},
      {"a\u0085b.js", R"(a\u0085b.js)"},
      {"a\u009bb.js", R"(a\u009bb.js)"},
      {"a\u2028b.js", R"(a\u2028b.js)"},
      {"a\u2029b.js", R"(a\u2029b.js)"},
      {"evil\u202esj.txt.js", R"(evil\u202esj.txt.js)"},
      {"a\u202ab.js", R"(a\u202ab.js)"},
      {"a\u2066b\u2069.js", R"(a\u2066b\u2069.js)"},
  };
  for (const auto& [name, shown] : invalid) {
    EXPECT_EQ(library_script_path("/scripts", name).error(), fmt::format("invalid script file name: {}", shown));
  }
  // No-break spaces and the word joiner do not count as controls, so this name passes unchanged.
  EXPECT_EQ(library_script_path("/scripts", "a\u00a0\u202f\u2060b.js"), Path("/scripts/a\u00a0\u202f\u2060b.js"));
}

}  // namespace
}  // namespace korvane
