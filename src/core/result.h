// Failures are values. Unless a layer needs to tell its failures apart, one is a sentence for the user.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/core.h>

namespace korvane {

template <typename T, typename Error>
class Result;

namespace detail {
template <typename>
inline constexpr bool is_result = false;
template <typename T, typename Error>
inline constexpr bool is_result<Result<T, Error>> = true;
}  // namespace detail

/// A value, or why there is none. The compiler refuses to let one go unread: where a failure may rightly be passed
/// over, say so with `std::ignore = ...`.
template <typename T, typename Error = std::string>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  /// From what the standard's monadic operations return.
  constexpr Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}

  // The standard's comparisons would find two ways to compare a `Result` with a value, or with another `Result`.
  template <typename U, typename F>
  friend constexpr bool operator==(const Result& result, const Result<U, F>& other) {
    return result.base() == other.base();
  }
  template <typename Other>
    requires(!detail::is_result<Other>)
  friend constexpr bool operator==(const Result& result, const Other& other) {
    return result.base() == other;
  }

  constexpr const std::expected<T, Error>& base() const { return *this; }
};

/// The failure with this text, as in `return fail("cannot read {}", name);`.
template <typename... Args>
[[nodiscard]] std::unexpected<std::string> fail(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected(fmt::format(text, std::forward<Args>(args)...));
}

namespace detail {
template <typename T, typename Error>
T unwrap(Result<T, Error>&& result) {
  if constexpr (!std::is_void_v<T>) return *std::move(result);
}
}  // namespace detail

}  // namespace korvane

/// The value of a `Result`; when it has none, returns its failure from the enclosing function.
#define TRY(...)                                                    \
  ({                                                                \
    auto tried_ = (__VA_ARGS__);                                    \
    if (!tried_) return std::unexpected(std::move(tried_).error()); \
    ::korvane::detail::unwrap(std::move(tried_));                   \
  })
