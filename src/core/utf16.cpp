#include "core/utf16.h"

namespace korvane {

void append_utf8(std::string& out, char32_t code_point) {
  constexpr unsigned LEAD_BYTES[] = {0x00, 0xC0, 0xE0, 0xF0};
  int continuations = (code_point >= 0x80) + (code_point >= 0x800) + (code_point >= 0x10000);
  out += static_cast<char>(LEAD_BYTES[continuations] | code_point >> 6 * continuations);
  while (continuations-- > 0) out += static_cast<char>(0x80 | (code_point >> 6 * continuations & 0x3F));
}

std::string utf16_be_to_utf8(ByteView bytes) {
  const std::size_t count = bytes.size() / 2;
  const auto unit = [&](std::size_t index) -> char32_t { return load_be<char16_t>(&bytes[2 * index]); };
  std::string text;
  for (std::size_t index = 0; index < count; ++index) {
    char32_t code_point = unit(index);
    if (is_leading_surrogate(code_point) && index + 1 < count && is_trailing_surrogate(unit(index + 1))) {
      code_point = join_surrogates(code_point, unit(++index));
    } else if (is_leading_surrogate(code_point) || is_trailing_surrogate(code_point)) {
      code_point = U'\uFFFD';
    }
    append_utf8(text, code_point);
  }
  return text;
}

}  // namespace korvane
