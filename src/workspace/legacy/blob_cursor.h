#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"

namespace korvane::legacy {

/// Reads the little-endian fields of a byte string that a device's driver wrote. As with `LegacyReader`, the first
/// error stays, and every number is 0 from then on.
class BlobCursor {
 public:
  explicit BlobCursor(ByteView blob) : rest_(blob) {}

  bool failed() const { return error_.has_value(); }
  void reject(std::string error) {
    if (!error_) error_ = std::move(error);
    rest_ = {};
  }

  /// What was read, unless there has been an error.
  template <typename T>
  Result<T> result(T value) const {
    if (error_) return std::unexpected(*error_);
    return value;
  }

  /// Empty after an error.
  ByteView take(std::size_t count) {
    if (count > rest_.size()) reject("truncated configuration blob");
    if (error_) return {};
    return std::exchange(rest_, rest_.subspan(count)).first(count);
  }
  void skip(std::size_t count) { take(count); }

  template <typename T>
  T read() {
    const ByteView bytes = take(sizeof(T));
    return bytes.empty() ? T{} : load_le<T>(bytes.data());
  }
  std::uint8_t read_u8() { return read<std::uint8_t>(); }
  bool read_bool() { return read_u8() != 0; }

  /// Returns the version.
  int expect_version(std::string_view section, std::initializer_list<int> allowed) {
    const int version = read_u8();
    if (std::ranges::count(allowed, version) == 0) {
      reject(fmt::format("{}: unsupported blob version {}", section, version));
    }
    return version;
  }

  void expect_end_magic(std::string_view section) {
    if (read<std::uint32_t>() != END_MAGIC) {
      reject(fmt::format("{}: configuration blob does not end with its magic word", section));
    }
  }

  void expect_end(std::string_view section) {
    if (!rest_.empty()) reject(fmt::format("{}: {} bytes left over", section, rest_.size()));
  }

 private:
  static constexpr std::uint32_t END_MAGIC = 0xAABBCCDD;

  ByteView rest_;
  std::optional<std::string> error_;
};

}  // namespace korvane::legacy
