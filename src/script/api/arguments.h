#pragma once

#include <concepts>
#include <limits>
#include <optional>

#include "core/result.h"
#include "script/engine/value.h"

namespace korvane {

/// The arguments of one call from a script. Each reader fails with a reason that begins with `what`, such as
/// "the path". One with a `fallback` gives that for an argument that was left out.
class Arguments {
 public:
  explicit Arguments(std::span<const engine::Value> values) : values_(values) {}

  /// Undefined beyond the last.
  const engine::Value& operator[](std::size_t index) const;

  /// Whether it is undefined or null.
  bool is_missing(std::size_t index) const;

  Result<std::string> text(std::size_t index, std::string_view what,
                           std::optional<std::string_view> fallback = std::nullopt) const;
  /// Empty when it was left out.
  Result<std::vector<std::string>> texts(std::size_t index, std::string_view what) const;

  /// A finite one.
  Result<double> number(std::size_t index, std::string_view what) const;

  template <std::integral T>
  Result<T> whole(std::size_t index, std::string_view what, T lowest = std::numeric_limits<T>::min(),
                  T highest = std::numeric_limits<T>::max()) const {
    return static_cast<T>(TRY(whole_between(index, what, lowest, highest)));
  }

 private:
  Result<double> whole_between(std::size_t index, std::string_view what, double lowest, double highest) const;

  std::span<const engine::Value> values_;
};

/// The largest whole number that a script can count up to.
inline constexpr std::int64_t MAX_SCRIPT_INTEGER = (std::int64_t{1} << 53) - 1;

}  // namespace korvane
