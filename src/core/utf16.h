// From the code units of UTF-16 to UTF-8.
#pragma once

#include <string>

#include "core/bytes.h"

namespace korvane {

constexpr bool is_leading_surrogate(char32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
constexpr bool is_trailing_surrogate(char32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

/// The code point of a pair. Each of the two holds ten bits of it.
constexpr char32_t join_surrogates(char32_t leading, char32_t trailing) {
  return 0x10000 + ((leading & 0x3FF) << 10 | (trailing & 0x3FF));
}

void append_utf8(std::string& out, char32_t code_point);

/// The text of big-endian code units. A surrogate without its partner gives U+FFFD, and an odd last byte nothing.
std::string utf16_be_to_utf8(ByteView bytes);

}  // namespace korvane
