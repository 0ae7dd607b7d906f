/*
 * Words the failures for values that parsed well but do not fit the type being read. Each refusal
 * formats its own text and passes through refuse, which adds the position where the offending
 * value ended. Those that describe the found value name its kind and, for scalars, quote it, with
 * strings shortened and escaped first.
 */
#include "core/json/refusals.h"

#include <algorithm>

#include "core/overloaded.h"
#include "core/shorten.h"
#include "core/text.h"

namespace korvane::json {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

/// A failure quotes no more of a string. It may be all of a huge text, and escaping makes it several times longer.
constexpr std::size_t MAX_QUOTED_BYTES = std::size_t{64} << 10;

// These two run in parallel, like n for the line feed at index 4. The sv suffix matters: it keeps
// the NUL inside the view, where a plain C string would end before it.
constexpr auto ESCAPED_BYTES = "\"\\\t\r\n\0"sv;
constexpr auto ESCAPE_LETTERS = "\"\\trn0"sv;

/// Control, format, private and spacing characters, which a reader of the failure could not see.
constexpr std::pair<char32_t, char32_t> UNPRINTABLE[] = {
    {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD},   {0x1680, 0x1680}, {0x2000, 0x200F},
    {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000},   {0xE000, 0xF8FF}, {0xFEFF, 0xFEFF},
    {0xFFF0, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0000, 0x10FFFF}};

// Both ends of a range belong to it.
bool is_printable(char32_t code_point) {
  return std::ranges::none_of(UNPRINTABLE,
                              [&](auto range) { return code_point >= range.first && code_point <= range.second; });
}

// `character` must be one whole UTF-8 character and not empty. The shift binds before the mask, so
// a three-byte character has its first byte masked with 0x1F. For E2 82 AC that leaves 0x02, then
// 0x82, then 0x20AC.
char32_t code_point_of(std::string_view character) {
  char32_t code_point = static_cast<unsigned char>(character[0]) & 0xFF >> character.size();
  for (const char continuation : character.substr(1)) code_point = code_point << 6 | (continuation & 0x3F);
  return code_point;
}

std::string escaped(std::string_view text) {
  std::string result;
  // The loop ends as soon as utf8_char_size gives 0, so `text` must shrink by a whole character
  // each time round.
  while (const std::size_t size = utf8_char_size(text)) {
    const std::string_view character = text.substr(0, size);
    const char32_t code_point = code_point_of(character);
    if (const std::size_t index = ESCAPED_BYTES.find(character); index != std::string_view::npos) {
      result += {'\\', ESCAPE_LETTERS[index]};
    } else if (is_printable(code_point)) {
      result += character;
    } else {
      result += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code_point));
    }
    text.remove_prefix(size);
  }
  return result;
}

std::string string_text(std::string_view text) { return escaped(shorten(text, MAX_QUOTED_BYTES)); }

std::string float_text(double number) {
  std::string text = to_string(number);
  // An exponent is shown without its plus sign, as in 1.8446744073709552e19.
  std::erase(text, '+');
  return text;
}

std::string description_of(const Value& value) {
  // A bool is integral as well, but the plain overload beats the template on an equal match, so it
  // is described as a boolean.
  return std::visit(Overloaded{
                        [](bool flag) { return fmt::format("boolean `{}`", flag); },
                        [](std::integral auto number) { return fmt::format("integer `{}`", number); },
                        [](double number) { return fmt::format("floating point `{}`", float_text(number)); },
                        [](const std::string& text) { return fmt::format("string \"{}\"", string_text(text)); },
                        [](const Array&) { return "sequence"s; },
                        [](const Object&) { return "map"s; },
                        [](std::nullptr_t) { return "null"s; },
                        [](const Value::Absent&) { return "nothing"s; },
                    },
                    value.content());
}

std::string elements(std::size_t count) { return fmt::format("{} element{}", count, count == 1 ? "" : "s"); }

template <typename... Args>
Refusal refuse(const Value& where, fmt::format_string<Args...> text, Args&&... args) {
  return Refusal(Failure{fmt::format(text, std::forward<Args>(args)...), where.text_end()});
}

}  // namespace

Refusal invalid_type(const Value& found, std::string_view expected) {
  return refuse(found, "invalid type: {}, expected {}", description_of(found), expected);
}

Refusal invalid_value(const Value& found, std::string_view expected) {
  return refuse(found, "invalid value: {}, expected {}", description_of(found), expected);
}

Refusal too_few_elements(const Value& array, std::size_t length, std::string_view record, std::size_t field_count) {
  // For a `length` of 1 and two fields this reads "invalid length 1, expected struct Tile with 2
  // elements".
  return refuse(array, "invalid length {}, expected {} with {}", length, record, elements(field_count));
}

Refusal too_many_elements(const Value& array, std::size_t element_count, std::size_t field_count) {
  return refuse(array, "invalid length {}, expected {} in sequence", element_count, elements(field_count));
}

Refusal missing_field(const Value& record, std::string_view key) { return refuse(record, "missing field `{}`", key); }

Refusal duplicate_field(const Value& second, std::string_view key) {
  // The position is that of the repeated value, not of the first one or of the object.
  return refuse(second, "duplicate field `{}`", key);
}

Refusal unknown_variant(const Value& found, std::string_view word, std::span<const std::string_view> known) {
  // Two words read "`a` or `b`", three read "one of `a`, `b`, `c`", and a single word stands
  // alone.
  const bool many = known.size() > 2;
  std::string choice;
  for (const std::string_view name : known) {
    if (!choice.empty()) choice += many ? ", " : " or ";
    choice += fmt::format("`{}`", name);
  }
  return refuse(found, "unknown variant `{}`, expected {}{}", shorten(word, MAX_QUOTED_BYTES), many ? "one of " : "",
                choice);
}

}  // namespace korvane::json
