// Failures are values. Unless a layer needs to tell its failures apart, one is a sentence for the user.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/core.h>

namespace korvane {

template <typename T, typename Error = std::string>
using Result = std::expected<T, Error>;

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
