#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/file.h"

namespace korvane::legacy {

struct LegacyError {
  std::string text;
  bool is_refusal = false;  ///< A sentence for the user. Any other error is damage, and its text is for the log.
};

/// No count or length in a sound file is higher.
inline constexpr std::uint64_t MAX_COUNT = 100'000'000;

/// Reads the big-endian fields of a file, on one thread.
///
/// The first error stays. From then on every number is 0, every text is empty and nothing repeats, so a layout is read
/// straight down and `error` is asked at its end. Memory is taken as bytes arrive, never for what a count announces.
class LegacyReader {
 public:
  explicit LegacyReader(File file) : file_(std::move(file)) {}

  /// Whether a length has 32 bits rather than 64. That depends on the program that wrote the file.
  bool narrow_lengths = false;

  const std::optional<LegacyError>& error() const { return error_; }
  void reject(std::string damage);
  void refuse(std::string sentence);

  std::uint64_t position() const { return position_; }
  /// Goes back to an earlier position.
  void rewind(std::uint64_t position) { position_ = position; }
  /// Whether `read` finds no error from here on. It leaves no trace.
  bool would_pass(const auto& read) {
    if (error_) return false;
    const std::uint64_t start = position_;
    read();
    rewind(start);
    return !std::exchange(error_, std::nullopt);
  }

  std::uint8_t read_u8() { return read<std::uint8_t>(); }
  bool read_bool() { return read_u8() != 0; }
  std::uint16_t read_u16() { return read<std::uint16_t>(); }
  std::uint32_t read_u32() { return read<std::uint32_t>(); }
  std::int32_t read_i32() { return read<std::int32_t>(); }
  std::uint64_t read_u64() { return read<std::uint64_t>(); }
  std::int64_t read_i64() { return read<std::int64_t>(); }
  double read_f64() { return read<double>(); }
  /// A number as wide as a length.
  std::uint64_t read_width_int() { return narrow_lengths ? read_u32() : read_u64(); }

  std::size_t read_count() { return plausible(read_width_int()); }
  std::size_t read_count32() { return plausible(read_u32()); }
  /// A count that is also an error when there are not that many channel numbers.
  std::size_t checked_channel_count(std::size_t count);

  std::string read_utf8_text();
  std::string read_utf16_text();
  Bytes read_bytes32() { return read_exact_bytes(plausible(read_length32())); }
  Bytes read_exact_bytes(std::size_t count);
  /// At least one byte and at most `count`, unless there is an error. They last until the next read.
  ByteView read_some(std::size_t count);

  /// An end of the file among the skipped bytes shows at the next read.
  void skip_bytes(std::uint64_t count) { position_ += count; }
  void skip_bytes32() { skip_bytes(read_length32()); }
  void skip_utf16_texts(std::size_t count);

  void repeat(std::size_t count, const auto& read_one) {
    for (; count > 0 && !error_; --count) read_one();
  }
  /// What `read_one(reader)` gives, that many times.
  auto read_list(std::size_t count, const auto& read_one) {
    std::vector<decltype(read_one(*this))> list;
    repeat(count, [&] { list.push_back(read_one(*this)); });
    return list;
  }

  using Versions = std::initializer_list<std::int64_t>;
  /// These two return the version.
  std::int64_t check_legacy_version(std::string_view section, std::int64_t version, Versions allowed);
  std::int64_t expect_version_byte(std::string_view section, Versions allowed) {
    return check_legacy_version(section, read_u8(), allowed);
  }
  void expect_legacy_tag(std::string_view section, std::uint64_t tag);
  void expect_marker(std::string_view section, std::uint32_t marker);
  void expect_marker_text(std::string_view marker);

 private:
  template <typename T>
  T read() {
    std::array<std::uint8_t, sizeof(T)> bytes;
    return fill(bytes) ? load_be<T>(bytes.data()) : T{};
  }

  bool fill(std::span<std::uint8_t> bytes);
  Result<void> refill();
  std::uint32_t read_length32();
  std::size_t read_utf16_length();
  std::size_t plausible(std::uint64_t count);

  File file_;
  std::optional<LegacyError> error_;
  std::uint64_t position_ = 0;
  std::uint64_t buffer_start_ = 0;  ///< The position of the buffer's first byte.
  std::size_t buffer_size_ = 0;
  std::array<std::uint8_t, 8192> buffer_{};
};

}  // namespace korvane::legacy
