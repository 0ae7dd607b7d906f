#include "script/library/script_path.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using namespace std::string_literals;

TEST(LibraryScriptPath, StaysInTheFolder) {
  EXPECT_EQ(library_script_path("/scripts", " my uart.js\n"), Path("/scripts/my uart.js"));
  EXPECT_EQ(library_script_path("/scripts", " ").error(), "empty file name");
  EXPECT_EQ(library_script_path("/scripts", "a.json").error(), "not a .js file: a.json");
  for (const std::string& name : {".a.js"s, "a..js"s, "/a.js"s, "a\\b.js"s, "c:a.js"s, "a.txt\0.js"s, "a\nb.js"s,
                                  "a\rb.js"s, "a\tb.js"s, "\x1b[2Ja.js"s, "a\x7f.js"s}) {
    EXPECT_EQ(library_script_path("/scripts", name).error(), "invalid script file name: " + name);
  }
}

}  // namespace
}  // namespace korvane
