// Arithmetic for numbers that come from clients, scripts and files: results stop at the ends of their type.
#pragma once

#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

namespace korvane {

template <std::integral T>
constexpr T saturating_add(T a, std::type_identity_t<T> b) {
  T sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

template <std::integral T>
constexpr T saturating_sub(T a, std::type_identity_t<T> b) {
  T difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

template <std::integral T>
constexpr T saturating_mul(T a, std::type_identity_t<T> b) {
  T product;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a > 0) == (b > 0) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

/// The `To` nearest to `value`. A fraction is dropped, and NaN gives 0.
template <std::integral To, typename From>
constexpr To saturate_cast(From value) {
  constexpr To lowest = std::numeric_limits<To>::min();
  constexpr To highest = std::numeric_limits<To>::max();
  if constexpr (std::floating_point<From>) {
    if (value >= static_cast<From>(highest)) return highest;
    if (value > static_cast<From>(lowest)) return static_cast<To>(value);
    return value <= static_cast<From>(lowest) ? lowest : 0;
  } else {
    if (std::in_range<To>(value)) return static_cast<To>(value);
    return value > 0 ? highest : lowest;
  }
}

}  // namespace korvane
