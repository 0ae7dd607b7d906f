#pragma once

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "core/platform/file.h"
#include "core/sample.h"

namespace korvane {

struct CsvFormat {
  std::string separator;  ///< Only its first character counts; empty stands for ";".
  bool decimal_comma = false;
  bool state_mode = false;  ///< Times are sample numbers, not seconds.
  std::uint64_t sample_rate = 0;
};

/// The line of a CSV file that is being written. It is put together behind the ended lines that still wait for the
/// file, so memory does not grow with the file. Used by one thread.
class CsvLine {
 public:
  CsvLine(File& file, const CsvFormat& format);

  /// Every line begins with one of these two.
  void begin_header();
  void begin_row(Sample sample);

  void push_field(std::string_view text);
  /// `push_field` of "1" or "0", for the millions of them in a file of samples.
  void push_level(bool level) {
    const LevelField& field = level_fields_[level];
    std::memcpy(room_for(field.text.size()), field.text.data(), field.text.size());
    size_ += field.size;
  }

  Result<void> end_line();
  /// Hands the file all that is left.
  Result<void> flush();

 private:
  /// With its separator, and with quotes should that be a digit.
  struct LevelField {
    std::array<char, 8> text;
    std::size_t size;
  };

  char* room_for(std::size_t count) {
    if (buffer_.size() - size_ < count) [[unlikely]] {
      buffer_.resize(2 * (size_ + count));
    }
    return buffer_.data() + size_;
  }

  void append(std::string_view text);
  void append_field(std::string_view text);

  File& file_;
  const CsvFormat format_;
  const std::string separator_;
  const double period_;
  const bool times_are_plain_;  ///< No time can hold the separator.
  std::array<LevelField, 2> level_fields_ = {};
  std::string buffer_;
  std::size_t size_ = 0;  ///< Of the text in `buffer_`.
};

}  // namespace korvane
