#include "script/library/new_script.h"

#include <fmt/core.h>

namespace korvane {
namespace {

constexpr std::string_view SETTINGS = R"js(
function on_settings(form) {
  form.add("ch_selector", "line", "Line");
}
)js";

constexpr std::string_view DECODE = R"js(
// Labels every high pulse with its length.
function on_decode_signals({ line }) {
  const cursor = Korvane.cursor(line);
  while (cursor.next_edge()) {
    if (cursor.level === 0) continue;
    const start = cursor.sample;
    if (cursor.next_edge()) Korvane.add_item(line, start, cursor.sample, `${cursor.sample - start} samples`);
  }
}
)js";

constexpr std::string_view TRIGGER = R"js(
function on_build_trigger(settings) {}
)js";

constexpr std::string_view SQUARE_WAVE = R"js(
// A square wave of 100 periods.
function {}({{ line }}) {{
  const signal = Korvane.signal(line);
  const half_period = Math.max(1, Korvane.samples / 200);
  while (signal.hold(0, half_period) && signal.hold(1, half_period)) {{}}
}}
)js";

constexpr std::string_view PATTERN = R"js(
// 100 periods of 1 MHz.
function on_pattern_generate({ line }) {
  Korvane.builder_set_io(line, "push_pull");
  Korvane.builder_set_repeat_count(100);
  Korvane.builder_add_run(line, 1, 62);
  Korvane.builder_add_run(line, 0, 63);
}
)js";

/// A line of the header comment. A blank is put wherever the value would end that comment or its tag.
std::string tag_line(std::string_view tag, std::string_view value) {
  std::string harmless;
  for (const char c : value) {
    if (c == '/' && (harmless.ends_with('*') || harmless.ends_with('<'))) harmless += ' ';
    harmless += c;
  }
  return fmt::format("<{0}> {1} </{0}>\n", tag, harmless);
}

}  // namespace

std::string new_script_text(const cmd::CreateScript& fields) {
  std::string text = "/*\n" + tag_line("NAME", fields.name) + tag_line("VERSION", "1.0") +
                     tag_line("AUTHOR_NAME", fields.author) + tag_line("AUTHOR_URL", fields.author_url) +
                     tag_line("DESCRIPTION", fields.description) + tag_line("HELP_URL", "") +
                     tag_line("RELEASE_NOTES", "") + "*/\n";
  text += SETTINGS;
  const ScriptCaps& wanted = fields.capabilities;
  if (wanted.decode) text += DECODE;
  if (wanted.trigger) text += TRIGGER;
  if (wanted.builder) text += fmt::format(SQUARE_WAVE, "on_build_signals");
  if (wanted.demo) text += fmt::format(SQUARE_WAVE, "on_build_demo_signals");
  if (wanted.pattern) text += PATTERN;
  return text;
}

}  // namespace korvane
