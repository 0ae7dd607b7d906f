/*
 * Appends JSON to one string as the caller walks its data. One flag, set by an opening bracket and
 * cleared by the first element or the closing bracket, decides on commas and on the line break
 * before a close. Floating-point numbers start from the shortest scientific digits, and the point
 * is then placed by hand. The caller must pair each begin with its end and announce each nested
 * value with `key` or `element`.
 */
#include "core/json/writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "core/text.h"

namespace korvane::json {
namespace {

constexpr std::size_t INITIAL_CAPACITY = 128;
constexpr std::size_t INDENT = 2;

constexpr std::string_view ESCAPED_BYTES = "\"\\\b\f\n\r\t";
// Runs parallel to the bytes above: the letter for a byte stands at the same index.
constexpr std::string_view ESCAPE_LETTERS = "\"\\bfnrt";

/// The powers of ten of a number's first digit for which it is written without an exponent.
struct PlainRange {
  int lowest;
  int highest;
};
constexpr PlainRange PLAIN_FLOATS = {-6, 12};
constexpr PlainRange PLAIN_DOUBLES = {-5, 15};

void append_chars(std::string& out, auto... number_and_format) {
  // Room for the longest output here, a double's 17 digits with point and exponent or a 20-digit
  // integer, so the error code of `to_chars` is not looked at.
  std::array<char, 32> buffer;
  out.append(buffer.data(), std::to_chars(buffer.begin(), buffer.end(), number_and_format...).ptr);
}

template <typename Float>
void append_finite(std::string& out, Float number, PlainRange plain) {
  if (std::signbit(number)) out += '-';
  std::string digits;
  append_chars(digits, std::abs(number), std::chars_format::scientific);
  const std::size_t letter = digits.find('e');
  const int exponent = std::stoi(digits.substr(letter + 1));
  digits.resize(letter);
  if (exponent < plain.lowest || exponent > plain.highest) {
    out += fmt::format("{}e{:+}", digits, exponent);
    return;
  }

  // 0.001234 arrives as digits 1.234 and exponent -3: without the point and with three zeros in
  // front it is 0001234, and the point goes back in after the first digit.
  std::erase(digits, '.');
  if (exponent < 0) digits.insert(0, -exponent, '0');
  const std::size_t whole_digits = std::max(exponent, 0) + 1;
  // Leaves at least one digit behind the point, so 2 becomes 20 and then 2.0.
  if (digits.size() <= whole_digits) digits.resize(whole_digits + 1, '0');
  out += digits.insert(whole_digits, 1, '.');
}

template <typename Float>
void append_float(std::string& out, Float number, PlainRange plain, Style style) {
  constexpr Float LARGEST = std::numeric_limits<Float>::max();
  if (style == Style::message && !std::isfinite(number)) {
    out += "null";
  } else {
    // NaN is replaced before the clamp, which relies on an ordering that NaN does not have.
    append_finite(out, std::isnan(number) ? Float{0} : std::clamp(number, -LARGEST, LARGEST), plain);
  }
}

bool is_plain_ascii(unsigned char byte) { return byte >= ' ' && byte < 0x80 && byte != '"' && byte != '\\'; }

/// Appends the character that begins `text`, which is not plain ASCII, and returns how many bytes it took.
std::size_t append_special(std::string& out, std::string_view text) {
  const std::size_t size = utf8_char_size(text);
  if (size != 1) {
    out += size == 0 ? "\uFFFD" : text.substr(0, size);
  } else if (const std::size_t index = ESCAPED_BYTES.find(text[0]); index != std::string_view::npos) {
    out += {'\\', ESCAPE_LETTERS[index]};
  } else {
    out += fmt::format("\\u{:04x}", static_cast<int>(text[0]));
  }
  // A byte that begins no character still counts as one, or the caller's loop would never end.
  return std::max<std::size_t>(size, 1);
}

}  // namespace

Writer::Writer(Style style) : style_(style) { text_.reserve(INITIAL_CAPACITY); }

void Writer::write(std::nullptr_t) { text_ += "null"; }
void Writer::write(bool flag) { text_ += flag ? "true" : "false"; }
void Writer::write(std::uint64_t number) { append_chars(text_, number); }
void Writer::write(std::int64_t number) { append_chars(text_, number); }
void Writer::write(float number) { append_float(text_, number, PLAIN_FLOATS, style_); }
void Writer::write(double number) { append_float(text_, number, PLAIN_DOUBLES, style_); }

void Writer::write(std::string_view text) {
  text_ += '"';
  while (!text.empty()) {
    const std::size_t plain = std::ranges::find_if_not(text, is_plain_ascii) - text.begin();
    text_ += text.substr(0, plain);
    text.remove_prefix(plain);
    if (!text.empty()) text.remove_prefix(append_special(text_, text));
  }
  text_ += '"';
}

void Writer::key(std::string_view key) {
  element();
  write(key);
  text_ += ':';
  if (style_ == Style::file) text_ += ' ';
}

void Writer::element() {
  if (!just_opened_) text_ += ',';
  just_opened_ = false;
  start_line();
}

void Writer::open(char bracket) {
  text_ += bracket;
  ++depth_;
  just_opened_ = true;
}

void Writer::close(char bracket) {
  --depth_;
  if (!just_opened_) start_line();
  // An empty container never reached `element`, so the flag is still set; left so, the 1 in
  // `[[],1]` would get no comma.
  just_opened_ = false;
  text_ += bracket;
}

void Writer::start_line() {
  if (style_ != Style::file) return;
  text_ += '\n';
  text_.append(INDENT * depth_, ' ');
}

}  // namespace korvane::json
