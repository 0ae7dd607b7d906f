/*
 * Parses JSON text by recursive descent in a single pass, building the tree of values in place. A
 * Reader holds the byte offset and the number of values still allowed; each step either moves the
 * offset on or gives back a Failure, which TRY hands up through the callers. Arrays and objects
 * share one loop for brackets and commas, and scalars are read whole before they are stored. What
 * was read before a failure stays in the tree, so that first_failure can weigh a bad value against
 * a later syntax error. Offsets become lines and columns only when a failure is put into words.
 */
#include "core/json/reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/text.h"
#include "core/utf16.h"

namespace korvane::json {
namespace {

constexpr std::string_view END_IN_VALUE = "EOF while parsing a value";
constexpr std::string_view END_IN_STRING = "EOF while parsing a string";

// This and the next string run in parallel: a letter's index here is the index of its byte there,
// so n at index 5 gives the line feed at index 5. The letter u is missing because read_escape
// handles it beforehand.
constexpr std::string_view ESCAPE_LETTERS = "\"\\/bfnrt";
constexpr std::string_view ESCAPED_BYTES = "\"\\/\b\f\n\r\t";

/// What differs between reading an array and reading an object.
struct Brackets {
  char closing;
  std::string_view unclosed;
  std::string_view unseparated;
};
constexpr Brackets ARRAY_BRACKETS = {']', "EOF while parsing a list", "expected `,` or `]`"};
constexpr Brackets OBJECT_BRACKETS = {'}', "EOF while parsing an object", "expected `,` or `}`"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

/// Reads straight into the values that it is given, so that they hold what came before a failure.
class Reader {
 public:
  Reader(std::string_view text, std::size_t most_values) : text_(text), values_left_(most_values) {}

  Outcome read_all(Value& value) {
    TRY(read(value, 0));
    skip_white_space();
    if (!at_end()) return fail_at_next("trailing characters");
    return {};
  }

 private:
  bool at_end() const { return offset_ == text_.size(); }
  // A NUL byte in the text looks the same as the end here, so code that must tell them apart asks
  // at_end(), as fail_at_next does.
  char next() const { return at_end() ? '\0' : text_[offset_]; }

  bool take(char expected) {
    if (next() != expected) return false;
    ++offset_;
    return true;
  }

  void skip_white_space() {
    while (next() == ' ' || next() == '\t' || next() == '\n' || next() == '\r') ++offset_;
  }

  std::unexpected<Failure> fail_here(std::string_view reason) const {
    return std::unexpected(Failure{std::string(reason), offset_});
  }

  /// Blames the next byte, or the end of the text when there is none.
  std::unexpected<Failure> fail_at_next(std::string_view reason, std::string_view reason_at_end = END_IN_VALUE) const {
    if (at_end()) return fail_here(reason_at_end);
    // The blamed byte counts as read, which makes the column start at 1. In "1 2" the stray 2 is
    // at offset 2, so the failure carries 3 and is shown as column 3.
    return std::unexpected(Failure{std::string(reason), offset_ + 1});
  }

  Outcome read(Value& value, int depth) {
    skip_white_space();
    // The value is charged before it is read. With a limit of 2, `[1,2]` fails at the 2, because
    // the array and the 1 have used it up. The counter wraps around on that failure, which does no
    // harm since reading stops there.
    if (values_left_-- == 0) return fail_at_next(TOO_MANY_VALUES);
    if (next() == '[' || next() == '{') {
      // `depth` counts the brackets already open around this one, so 127 may be open and the 128th
      // is refused. This also bounds the recursion.
      if (depth == MAX_DEPTH) return fail_at_next("recursion limit exceeded");
      TRY(next() == '[' ? read_array(value.content_.emplace<Array>(), depth + 1)
                        : read_object(value.content_.emplace<Object>(), depth + 1));
    } else {
      // The assignment happens only after the scalar was read in full, so a failed scalar leaves
      // `value` as it was.
      value = TRY(read_scalar());
    }
    // This must come after the assignment above, which replaces the whole value. In `[1]` the 1
    // gets 2 and the array gets 3; refusals take their position from here.
    value.text_end_ = offset_;
    return {};
  }

  /// Reads from an opening bracket to its closing one, and calls `read_item` at the start of each item.
  Outcome read_items(const Brackets& brackets, auto read_item) {
    // The caller has already seen the opening bracket, so it is skipped unchecked.
    ++offset_;
    skip_white_space();
    if (at_end()) return fail_here(brackets.unclosed);
    if (take(brackets.closing)) return {};
    while (true) {
      TRY(read_item());
      skip_white_space();
      if (take(brackets.closing)) return {};
      if (!take(',')) return fail_at_next(brackets.unseparated, brackets.unclosed);
      skip_white_space();
      // An empty pair of brackets was accepted before the loop, so a closing bracket here can only
      // follow a comma. Without this check the item reader would blame the bracket with a less
      // fitting text.
      if (next() == brackets.closing) return fail_at_next("trailing comma");
    }
  }

  Outcome read_array(Array& elements, int depth) {
    // The element is added first and then read in place. The reference stays valid because this
    // array does not grow again until that read returns.
    return read_items(ARRAY_BRACKETS, [&] { return read(elements.emplace_back(), depth); });
  }

  Outcome read_object(Object& members, int depth) {
    return read_items(OBJECT_BRACKETS, [&]() -> Outcome {
      if (!take('"')) return fail_at_next("key must be a string");
      std::string key = TRY(read_string());
      skip_white_space();
      if (!take(':')) return fail_at_next("expected `:`", OBJECT_BRACKETS.unclosed);
      // The member is added once its key and colon are read, so a failure inside the value leaves
      // the key in the object. Repeated keys are all kept, in order.
      return read(members.emplace_back(std::move(key), nullptr).second, depth);
    });
  }

  Result<Value, Failure> read_scalar() {
    if (take('"')) return TRY(read_string());
    if (next() == '-' || is_digit(next())) return read_number();
    if (next() == 'n') return read_word("null", nullptr);
    if (next() == 't') return read_word("true", true);
    if (next() == 'f') return read_word("false", false);
    return fail_at_next("expected value");
  }

  // Going letter by letter puts the failure on the first wrong one: "trux" fails at column 4. What
  // follows the word is left to the caller, so "nullx" ends in "trailing characters".
  Result<Value, Failure> read_word(std::string_view word, Value meaning) {
    for (const char letter : word) {
      if (!take(letter)) return fail_at_next("expected ident");
    }
    return meaning;
  }

  Outcome skip_digits() {
    if (!is_digit(next())) return fail_at_next("invalid number");
    while (is_digit(next())) ++offset_;
    return {};
  }

  Outcome skip_number() {
    take('-');
    if (!take('0')) TRY(skip_digits());
    // This can only fail after a leading zero, as in "01", since skip_digits leaves no digit
    // behind.
    if (is_digit(next())) return fail_at_next("invalid number");
    if (take('.')) TRY(skip_digits());
    if (!take('e') && !take('E')) return {};
    if (!take('+')) take('-');
    return skip_digits();
  }

  Result<Value, Failure> read_number() {
    const std::size_t start = offset_;
    TRY(skip_number());
    const std::string_view digits = text_.substr(start, offset_ - start);
    // The order decides the type: unsigned first, then signed for negatives, then double.
    // Non-negative integers are thus held as std::uint64_t, which choose_variant relies on for an
    // index, while 18446744073709551616 no longer fits and becomes a double.
    if (const auto number = parse_number<std::uint64_t>(digits)) return *number;
    // No integer can keep the sign of "-0".
    if (const auto number = parse_number<std::int64_t>(digits); number && *number != 0) return *number;
    if (const auto number = parse_number<double>(digits)) return *number;
    // It is too large or too small, and only `strtod` tells which.
    const double rounded = std::strtod(std::string(digits).c_str(), nullptr);
    // Only overflow is refused: 1e999 gives infinity and fails, while 1e-999 is rounded to 0.0 and
    // kept.
    if (std::isinf(rounded)) return fail_here("number out of range");
    return rounded;
  }

  /// Reads from behind the opening quote.
  Result<std::string, Failure> read_string() {
    std::string text;
    while (true) {
      // Plain bytes are copied a run at a time. The run stops at a quote, a backslash, a control
      // character or the end, where next() gives NUL. The cast to unsigned keeps bytes from 0x80
      // up from counting as control characters where char is signed.
      const std::size_t start = offset_;
      while (next() != '"' && next() != '\\' && static_cast<unsigned char>(next()) >= ' ') ++offset_;
      text += text_.substr(start, offset_ - start);
      if (take('"')) break;
      if (!take('\\')) {
        return fail_at_next("control character (\\u0000-\\u001F) found while parsing a string", END_IN_STRING);
      }
      TRY(read_escape(text));
    }
    // The check waits for the closing quote, so its failure points there and not at the bad byte.
    if (!is_utf8(text)) return fail_here("invalid unicode code point");
    return text;
  }

  /// Reads from behind the backslash.
  Outcome read_escape(std::string& text) {
    if (take('u')) {
      append_utf8(text, TRY(read_code_point()));
      return {};
    }
    // At the end of the text next() gives NUL, which is not among the letters, so that case also
    // lands in the failure below and gets the text for an unclosed string.
    const std::size_t index = ESCAPE_LETTERS.find(next());
    if (index == std::string_view::npos) return fail_at_next("invalid escape", END_IN_STRING);
    text += ESCAPED_BYTES[index];
    ++offset_;
    return {};
  }

  Result<char32_t, Failure> read_code_point() {
    constexpr std::string_view LONE_SURROGATE = "lone leading surrogate in hex escape";
    const char32_t first = TRY(read_code_unit());
    if (is_trailing_surrogate(first)) return fail_here(LONE_SURROGATE);
    if (!is_leading_surrogate(first)) return first;
    if (!take('\\') || !take('u')) return fail_at_next("unexpected end of hex escape", END_IN_STRING);
    const char32_t second = TRY(read_code_unit());
    if (!is_trailing_surrogate(second)) return fail_here(LONE_SURROGATE);
    return join_surrogates(first, second);
  }

  Result<char32_t, Failure> read_code_unit() {
    constexpr std::size_t DIGIT_COUNT = 4;
    const std::string_view digits = text_.substr(offset_, DIGIT_COUNT);
    offset_ += digits.size();
    if (digits.size() < DIGIT_COUNT) return fail_here(END_IN_STRING);
    std::uint16_t unit = 0;
    // from_chars stops at the first byte that is not a hex digit, so reaching the end proves that
    // all four are. Four hex digits always fit into 16 bits.
    if (std::from_chars(digits.begin(), digits.end(), unit, 16).ptr != digits.end()) return fail_here("invalid escape");
    return unit;
  }

  const std::string_view text_;
  std::size_t offset_ = 0;
  std::size_t values_left_;
};

std::string Failure::located_in(std::string_view json) const {
  const std::string_view read = json.substr(0, offset);
  const std::size_t line_feed = read.rfind('\n');
  const std::size_t line_start = line_feed == std::string_view::npos ? 0 : line_feed + 1;
  return fmt::format("{} at line {} column {}", text, std::ranges::count(read, '\n') + 1, read.size() - line_start);
}

Outcome read_value(std::string_view text, Value& value, std::size_t most_values) {
  return Reader(text, most_values).read_all(value);
}

Outcome first_failure(Outcome syntax, Outcome meaning) {
  // With sound syntax the result is `meaning`, be it a failure or not. When both failed, the
  // smaller offset wins, and a tie goes to `meaning`.
  const bool meaning_first = syntax || (!meaning && meaning.error().offset <= syntax.error().offset);
  return meaning_first ? std::move(meaning) : std::move(syntax);
}

}  // namespace korvane::json
