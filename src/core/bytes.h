// Byte strings, and numbers in them in either byte order.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace korvane {

static_assert(std::endian::native == std::endian::little);

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view text_of(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

template <typename T>
T load_le(const std::uint8_t* from) {
  T value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

template <typename T>
T load_be(const std::uint8_t* from) {
  std::array<std::uint8_t, sizeof(T)> reversed;
  std::reverse_copy(from, from + sizeof(T), reversed.begin());
  return std::bit_cast<T>(reversed);
}

template <typename T>
void store_le(std::uint8_t* to, T value) {
  std::memcpy(to, &value, sizeof value);
}

inline void append(Bytes& out, ByteView more) { out.insert(out.end(), more.begin(), more.end()); }

/// Compiles to a `memmove`, which `std::ranges::copy` from a span does not at -O2.
inline std::uint8_t* copy_bytes(ByteView from, std::uint8_t* to) { return std::copy(from.begin(), from.end(), to); }

/// Appends each value in the width of its type.
template <typename... T>
void append_le(Bytes& out, T... values) {
  std::size_t at = out.size();
  out.resize(at + (sizeof values + ...));
  ((store_le(&out[at], values), at += sizeof values), ...);
}

template <typename T>
void append_be(Bytes& out, T value) {
  const auto bytes = std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(value);
  out.insert(out.end(), bytes.rbegin(), bytes.rend());
}

}  // namespace korvane
