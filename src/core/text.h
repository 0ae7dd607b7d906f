// UTF-8 text.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

/// The length in bytes of the character that begins `text`; 0 when it begins with none that is well formed.
std::size_t utf8_char_size(std::string_view text);

bool is_utf8(std::string_view text);

/// `text` with U+FFFD in place of every byte that belongs to no character.
std::string to_utf8_lossy(std::string_view text);

/// `text` on one line, shown as it is: line breaks, the other control characters and those that reorder the text after
/// them become escapes, such as "\n", "\r", "\x1b", "\u2028" and "\u202e". Nothing else changes, so the result is no
/// text to unescape.
std::string escape_controls(std::string_view text);

/// Whether `escape_controls` would change the text.
bool holds_controls(std::string_view text);

/// `text` without the Unicode white space at both of its ends.
std::string_view trim(std::string_view text);

/// Changes ASCII letters only.
std::string to_lower(std::string_view text);

/// The pieces between the separators, empty ones included.
std::vector<std::string_view> split(std::string_view text, char separator);

/// The decimal number that is all of `text`.
template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number number;
  const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
  if (error != std::errc{} || end != text.end()) return std::nullopt;
  return number;
}

}  // namespace korvane
