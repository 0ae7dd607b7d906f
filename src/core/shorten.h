#pragma once

#include <string>
#include <string_view>

namespace korvane {

/// A UTF-8 text of more than `max_bytes` is cut to the whole characters that fit, and gets "…" after them.
inline std::string shorten(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  const auto continues_character = [](char byte) { return (byte & 0xC0) == 0x80; };
  while (max_bytes > 0 && continues_character(text[max_bytes])) --max_bytes;
  return std::string(text.substr(0, max_bytes)) + "…";
}

}  // namespace korvane
