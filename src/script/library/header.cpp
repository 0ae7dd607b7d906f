/*
 * Reads a script's tags and capabilities by plain text search, without parsing the script.
 * `parse_script_info` puts both together; a tag that is missing or never closed gives an empty
 * field, except the name, which falls back to the file name.
 */
#include "script/library/header.h"

#include <fmt/core.h>

#include "core/text.h"

namespace korvane {
namespace {

/// Whether `text` holds "function", `name` and "(", with only white space between them.
bool defines(std::string_view text, std::string_view name) {
  text = trim(text);
  // Goes on past a mere call to find a later definition. In `function on_build_trigger_later()`
  // the name matches, but `_later` follows instead of a bracket, so it does not count.
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    if (trim(text.substr(0, at)).ends_with("function") && trim(text.substr(at + name.size())).starts_with('(')) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string header_tag(std::string_view text, std::string_view tag) {
  const std::string opening = fmt::format("<{}>", tag);
  const std::size_t begin = text.find(opening);
  if (begin == std::string_view::npos) return "";
  // Drops all up to the end of the opening tag, so that a closing tag before it cannot end the
  // value.
  text.remove_prefix(begin + opening.size());
  const std::size_t end = text.find(fmt::format("</{}>", tag));
  if (end == std::string_view::npos) return "";
  return std::string(trim(text.substr(0, end)));
}

std::string script_name(const std::string& file_name, std::string_view text) {
  const std::string name = header_tag(text, "NAME");
  return name.empty() ? file_name : name;
}

// The builder capabilities need just the words anywhere, even in a comment; the others need
// `function` before the name and a bracket after it.
ScriptCaps script_caps(std::string_view text) {
  return {.decode = defines(text, "on_decode_signals"),
          .trigger = defines(text, "on_build_trigger"),
          .builder = text.contains("on_build_signals"),
          .builder_object = text.contains("Korvane.BuilderObject"),
          .demo = defines(text, "on_build_demo_signals"),
          .pattern = defines(text, "on_pattern_generate")};
}

ScriptInfo parse_script_info(const std::string& file_name, std::string_view text) {
  return {.file_name = file_name,
          .name = script_name(file_name, text),
          .version = header_tag(text, "VERSION"),
          .author = header_tag(text, "AUTHOR_NAME"),
          .description = header_tag(text, "DESCRIPTION"),
          .help_url = header_tag(text, "HELP_URL"),
          .release_notes = header_tag(text, "RELEASE_NOTES"),
          .capabilities = script_caps(text)};
}

}  // namespace korvane
