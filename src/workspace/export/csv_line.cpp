#include "workspace/export/csv_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text.h"

namespace korvane {
namespace {

constexpr std::size_t FLUSH_BYTES = std::size_t{256} << 10;

constexpr int DECIMALS = 9;
constexpr std::int64_t NANOSECONDS = 1'000'000'000;
/// A sign, the 19 digits of a sample, a point and the decimals fit.
constexpr std::size_t MAX_TIME_SIZE = 32;

std::string separator_of(const CsvFormat& format) {
  const std::size_t size = utf8_char_size(format.separator);
  return size == 0 ? ";" : format.separator.substr(0, size);
}

/// Writes `seconds`, correctly rounded, and returns the end of the text.
char* write_seconds(char* out, double seconds, char decimal_mark) {
  // Below 2^50 the product is off by 1/16 at most. Unless it is near a tie, it rounds as the exact one does, and
  // integers are written several times faster.
  const double product = seconds * NANOSECONDS;
  const bool is_small = product >= 0 && product < 0x1p50;
  const std::int64_t rounded = is_small ? std::llrint(product) : 0;
  char* end = nullptr;
  if (is_small && std::abs(product - static_cast<double>(rounded)) < 0.375) {
    end = std::to_chars(out, out + MAX_TIME_SIZE, rounded / NANOSECONDS).ptr;
    // The leading 1 keeps the fraction's zeros, and stands where the mark goes.
    end = std::to_chars(end, out + MAX_TIME_SIZE, NANOSECONDS + rounded % NANOSECONDS).ptr;
  } else {
    end = std::to_chars(out, out + MAX_TIME_SIZE, seconds, std::chars_format::fixed, DECIMALS).ptr;
  }
  *(end - DECIMALS - 1) = decimal_mark;
  return end;
}

}  // namespace

CsvLine::CsvLine(File& file, const CsvFormat& format)
    : file_(file),
      format_(format),
      separator_(separator_of(format)),
      period_(1 / static_cast<double>(std::max<std::uint64_t>(format.sample_rate, 1))),
      times_are_plain_(separator_.find_first_of(format.decimal_comma ? "-,0123456789" : "-.0123456789") ==
                       std::string::npos) {
  for (const bool level : {false, true}) {
    push_field(level ? "1" : "0");
    LevelField& field = level_fields_[level];
    field.size = buffer_.copy(field.text.data(), std::exchange(size_, 0));
  }
}

void CsvLine::begin_header() { append_field(format_.state_mode ? "Sample" : "Time"); }

void CsvLine::begin_row(Sample sample) {
  char* const begin = room_for(MAX_TIME_SIZE);
  char* const end = format_.state_mode ? std::to_chars(begin, begin + MAX_TIME_SIZE, sample).ptr
                                       : write_seconds(begin, static_cast<double>(sample) * period_,
                                                       format_.decimal_comma ? ',' : '.');
  if (times_are_plain_) {
    size_ += end - begin;
  } else {
    append_field(std::string(begin, end));
  }
}

void CsvLine::push_field(std::string_view text) {
  append(separator_);
  append_field(text);
}

Result<void> CsvLine::end_line() {
  append("\r\n");
  if (size_ >= FLUSH_BYTES) return flush();
  return {};
}

Result<void> CsvLine::flush() {
  return file_.write(bytes_of(std::string_view(buffer_.data(), std::exchange(size_, 0))));
}

void CsvLine::append(std::string_view text) {
  std::ranges::copy(text, room_for(text.size()));
  size_ += text.size();
}

void CsvLine::append_field(std::string_view text) {
  const auto is_special = [](char byte) { return byte == '"' || byte == '\r' || byte == '\n'; };
  if (!text.contains(separator_) && std::ranges::none_of(text, is_special)) {
    append(text);
    return;
  }
  append("\"");
  for (const char& byte : text) append(byte == '"' ? "\"\"" : std::string_view(&byte, 1));
  append("\"");
}

}  // namespace korvane
