#include "core/text.h"

#include <algorithm>

#include <fmt/core.h>

namespace korvane {
namespace {

constexpr std::string_view WHITE_SPACE[] = {" ",      "\t",     "\n",     "\v",     "\f",     "\r",     "\u0085",
                                            "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                            "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                            "\u2029", "\u202f", "\u205f", "\u3000"};

/// The size of the first white-space character that `matches`, else 0.
std::size_t white_space_size(auto matches) {
  const auto* found = std::ranges::find_if(WHITE_SPACE, matches);
  return found == std::end(WHITE_SPACE) ? 0 : found->size();
}

/// The escape that stands for `character`, one character or a byte that begins none; none when it stands for itself.
std::optional<std::string> escape_of(std::string_view character) {
  const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(character[index]); };
  switch (byte(0)) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (byte(0) < 0x20 || byte(0) == 0x7F) return fmt::format("\\x{:02x}", byte(0));
  if (character.size() == 2 && byte(0) == 0xC2 && byte(1) < 0xA0) return fmt::format("\\u{:04x}", byte(1));
  if (character.size() == 3 && byte(0) == 0xE2) {
    // U+2028 and U+2029 end lines; U+202A to U+202E and U+2066 to U+2069 reorder what follows them.
    const char32_t code_point = 0x2000 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    if ((code_point >= 0x2028 && code_point <= 0x202E) || (code_point >= 0x2066 && code_point <= 0x2069)) {
      return fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code_point));
    }
  }
  return std::nullopt;
}

}  // namespace

std::size_t utf8_char_size(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  if (byte(0) < 0x80) return 1;
  if (byte(0) < 0xC2 || byte(0) > 0xF4) return 0;
  const std::size_t size = byte(0) < 0xE0 ? 2 : byte(0) < 0xF0 ? 3 : 4;
  if (text.size() < size) return 0;
  // The second byte's range rules out overlong forms, surrogates and code points above U+10FFFF.
  const int lowest = byte(0) == 0xE0 ? 0xA0 : byte(0) == 0xF0 ? 0x90 : 0x80;
  const int highest = byte(0) == 0xED ? 0x9F : byte(0) == 0xF4 ? 0x8F : 0xBF;
  if (byte(1) < lowest || byte(1) > highest) return 0;
  for (std::size_t index = 2; index < size; ++index) {
    if ((byte(index) & 0xC0) != 0x80) return 0;
  }
  return size;
}

bool is_utf8(std::string_view text) {
  while (const std::size_t size = utf8_char_size(text)) text.remove_prefix(size);
  return text.empty();
}

std::string to_utf8_lossy(std::string_view text) {
  std::string result;
  while (!text.empty()) {
    const std::size_t size = utf8_char_size(text);
    result += size == 0 ? "\uFFFD" : text.substr(0, size);
    text.remove_prefix(std::max<std::size_t>(size, 1));
  }
  return result;
}

std::string escape_controls(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  while (!text.empty()) {
    const std::size_t size = std::max<std::size_t>(utf8_char_size(text), 1);
    const std::string_view character = text.substr(0, size);
    text.remove_prefix(size);
    result += escape_of(character).value_or(std::string(character));
  }
  return result;
}

bool holds_controls(std::string_view text) {
  while (!text.empty()) {
    const std::size_t size = std::max<std::size_t>(utf8_char_size(text), 1);
    if (escape_of(text.substr(0, size))) return true;
    text.remove_prefix(size);
  }
  return false;
}

std::string_view trim(std::string_view text) {
  while (const auto size = white_space_size([&](auto space) { return text.starts_with(space); })) {
    text.remove_prefix(size);
  }
  while (const auto size = white_space_size([&](auto space) { return text.ends_with(space); })) {
    text.remove_suffix(size);
  }
  return text;
}

std::string to_lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  }
  return result;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t end; (end = text.find(separator)) != std::string_view::npos; text.remove_prefix(end + 1)) {
    pieces.push_back(text.substr(0, end));
  }
  pieces.push_back(text);
  return pieces;
}

}  // namespace korvane
