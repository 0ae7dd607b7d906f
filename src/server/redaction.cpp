/*
 * Replaces personal values in a text step by step: the home folder becomes "~", account and
 * machine names become "<user>", and the absolute paths that are left, those below "~" included,
 * become "<path>" or a shortened source position. Paths are looked for word by word, where a word
 * ends at white space.
 */
#include "server/redaction.h"

#include <algorithm>
#include <cctype>

#include <fmt/core.h>

#include "core/platform/process.h"
#include "core/platform/programs.h"
#include "core/text.h"

namespace korvane {
namespace {

constexpr std::string_view SEPARATORS = "/\\";
// A path may begin only after one of these, or at the start of the text.
constexpr std::string_view BEFORE_A_PATH = "\t\n\r \"'(,=";
// Punctuation that ends a path is left in the text around it.
constexpr std::string_view AFTER_A_PATH = "\"'),.:;";

/// A shorter name would be found inside ordinary words.
constexpr std::size_t SHORTEST_NAME = 3;

// Matches are found in lowered copies and cut out of the original by the same offsets, so lowering
// must not change the length of the text.
std::string replace_ignore_ascii_case(std::string_view text, std::string_view pattern, std::string_view replacement) {
  // An empty pattern would match at the same place forever.
  if (pattern.empty()) return std::string(text);
  const std::string folded_text = to_lower(text);
  const std::string folded_pattern = to_lower(pattern);
  std::string result;
  std::size_t copied = 0;
  for (std::size_t match; (match = folded_text.find(folded_pattern, copied)) != std::string::npos;) {
    result.append(text.substr(copied, match - copied)).append(replacement);
    copied = match + pattern.size();
  }
  return result.append(text.substr(copied));
}

/// `text` up to its first white space.
std::string_view first_word(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size()) {
    // At least one byte, so that malformed UTF-8 cannot stall the loop.
    const std::size_t size = std::max<std::size_t>(utf8_char_size(text.substr(end)), 1);
    if (trim(text.substr(end, size)).empty()) break;
    end += size;
  }
  return text.substr(0, end);
}

/// The absolute path that `word` begins with; empty when there is none.
std::string_view leading_path(std::string_view word) {
  const auto separator_at = [&](std::size_t index) { return index < word.size() && SEPARATORS.contains(word[index]); };
  const bool on_drive = separator_at(2) && word[1] == ':' && std::isalpha(static_cast<unsigned char>(word[0])) != 0;
  const bool on_network = word.starts_with("\\\\") && word.size() > 2;
  const bool at_home = word.starts_with('~') && separator_at(1);
  // A single leading separator needs another one later: "/usr/bin" is a path, while "/help" and
  // "//" are not.
  const bool rooted =
      separator_at(0) && !separator_at(1) && word.find_first_of(SEPARATORS, 1) != std::string_view::npos;
  if (!on_drive && !on_network && !at_home && !rooted) return {};
  return word.substr(0, word.find_last_not_of(AFTER_A_PATH) + 1);
}

// Keeps the file name with its position for C++ sources: "/work/src/a.cpp:12" becomes
// "…/a.cpp:12", and "/work/notes.txt" becomes "<path>".
std::string stand_in_for(std::string_view path) {
  const std::string_view last = path.substr(path.find_last_of(SEPARATORS) + 1);
  const std::string_view name = last.substr(0, last.find(':'));
  const bool is_source = name.size() >= SHORTEST_NAME && (name.ends_with(".cpp") || name.ends_with(".h"));
  return is_source ? fmt::format("…/{}", last) : "<path>";
}

}  // namespace

std::string without_paths(std::string_view text) {
  std::string result;
  std::size_t word_end = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (at >= word_end) word_end = at + first_word(text.substr(at)).size();
    // In "src/server/a.cpp" the separators follow letters, so a relative path stays whole.
    const bool may_begin = at == 0 || BEFORE_A_PATH.contains(text[at - 1]);
    const std::string_view path = may_begin ? leading_path(text.substr(at, word_end - at)) : "";
    if (path.empty()) {
      result += text[at++];
    } else {
      result += stand_in_for(path);
      at += path.size();
    }
  }
  return result;
}

std::string without_personal_values(std::string text) {
  std::string home = env_string("HOME").value_or("");
  // Without its trailing separators the folder also matches where none follows. A home of "/"
  // becomes empty and replaces nothing.
  home.erase(home.find_last_not_of(SEPARATORS) + 1);
  // Before the names: once the account's name inside it was replaced, the home folder would no
  // longer be found.
  text = replace_ignore_ascii_case(text, home, "~");

  const auto remove_name = [&](const std::string& name) {
    if (name.size() >= SHORTEST_NAME) text = replace_ignore_ascii_case(text, name, "<user>");
  };
  for (const char* variable : {"USERNAME", "USER", "LOGNAME", "COMPUTERNAME", "HOSTNAME"}) {
    remove_name(env_string(variable).value_or(""));
  }
  remove_name(host_name());
  return without_paths(text);
}

}  // namespace korvane
