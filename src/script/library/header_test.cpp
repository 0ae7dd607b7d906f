/*
 * Pins down how the text search names a script and detects its capabilities, including inputs that
 * a real parser would treat differently.
 */
#include "script/library/header.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// The first opening tag decides: a stray closing tag before it is skipped, while an unclosed,
// blank or lower-case tag leaves the file name.
TEST(ScriptHeader, NamesAScriptByItsFirstTag) {
  const std::pair<const char*, const char*> cases[] = {
      {"/* <NAME>\n I²C </NAME> <NAME>second</NAME> */", "I²C"},
      {"</NAME> code(); // <NAME>late</NAME>", "late"},
      {"<NAME> never closed", "a.js"},
      {"<NAME> </NAME>", "a.js"},
      {"<name>lower case</name>", "a.js"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(script_name("a.js", text), name) << text;
}

// White space and line breaks may separate the parts, or be absent, but a call or a longer name
// gives no capability.
TEST(ScriptHeader, AnEntryFunctionCountsOnlyWhereItIsDefined) {
  const std::pair<const char*, ScriptCaps> cases[] = {
      {"function on_decode_signals(settings) {}", {.decode = true}},
      {"// on_pattern_generate\nfunction\n\ton_pattern_generate \n (", {.pattern = true}},
      {"functionon_build_demo_signals(", {.demo = true}},
      {"on_build_demo_signals(); function on_build_trigger_later() {}", {}},
      {"// on_build_signals, Korvane.BuilderObject", {.builder = true, .builder_object = true}},
  };
  for (const auto& [text, caps] : cases) EXPECT_EQ(script_caps(text), caps) << text;
}

}  // namespace
}  // namespace korvane
