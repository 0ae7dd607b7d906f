#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::json {

enum class Style {
  /// No white space. A number that is not finite is null.
  message,
  /// Each member and element on its own line, indented by two blanks a level. A number that is not finite is the
  /// nearest that is, and NaN is 0, so that the file can be read again.
  file,
};

/// Builds one JSON text, which is always valid UTF-8. In an object each value follows a `key`, in an array an
/// `element`.
class Writer {
 public:
  explicit Writer(Style style);

  void write(std::nullptr_t);
  void write(bool flag);
  void write(std::uint64_t number);
  void write(std::int64_t number);
  /// Writes the fewest digits that read back as the same number of that width.
  void write(float number);
  void write(double number);
  /// Writes U+FFFD for each byte that belongs to no character.
  void write(std::string_view text);
  /// Would be taken for a `bool`.
  void write(const char*) = delete;

  void begin_object() { open('{'); }
  void key(std::string_view key);
  void end_object() { close('}'); }

  void begin_array() { open('['); }
  void element();
  void end_array() { close(']'); }

  std::string text() && { return std::move(text_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void start_line();

  const Style style_;
  std::string text_;
  std::size_t depth_ = 0;
  bool just_opened_ = false;
};

}  // namespace korvane::json
