/*
 * Checks the arguments of a script's call and converts them to native types, reporting a mismatch
 * as a failed result. The readers all fetch through the index operator, so an argument beyond the
 * last is simply undefined and needs no check of its own.
 */
#include "script/api/arguments.h"

#include <algorithm>
#include <cmath>

namespace korvane {

const engine::Value& Arguments::operator[](std::size_t index) const {
  // Static, so that the returned reference stays valid after the call.
  static const engine::Value undefined;
  return index < values_.size() ? values_[index] : undefined;
}

bool Arguments::is_missing(std::size_t index) const {
  const engine::Value& value = (*this)[index];
  return std::holds_alternative<engine::Undefined>(value) || std::holds_alternative<std::nullptr_t>(value);
}

Result<std::string> Arguments::text(std::size_t index, std::string_view what,
                                    std::optional<std::string_view> fallback) const {
  if (const auto* text = (*this)[index].get_if<std::string>()) return *text;
  // The fallback is only for a missing argument; one of the wrong type still fails.
  if (fallback && is_missing(index)) return std::string(*fallback);
  return fail("{} must be a text", what);
}

Result<std::vector<std::string>> Arguments::texts(std::size_t index, std::string_view what) const {
  std::vector<std::string> texts;
  if (is_missing(index)) return texts;
  const auto* list = (*this)[index].get_if<engine::List>();
  // Checking the whole list first means that std::get below cannot throw. An empty list passes.
  if (list == nullptr || !std::ranges::all_of(*list, &engine::Value::get_if<std::string>)) {
    return fail("{} must be a list of texts", what);
  }
  for (const engine::Value& element : *list) texts.push_back(std::get<std::string>(element));
  return texts;
}

Result<double> Arguments::number(std::size_t index, std::string_view what) const {
  const auto* number = (*this)[index].get_if<double>();
  if (number == nullptr || !std::isfinite(*number)) return fail("{} must be a finite number", what);
  return *number;
}

Result<double> Arguments::whole_between(std::size_t index, std::string_view what, double lowest, double highest) const {
  // Limits of wide types round up as doubles, beyond what the type can hold. Narrowing them, for
  // 64 unsigned bits to 0 to 9007199254740991, keeps the cast in `whole` in range.
  lowest = std::max<double>(lowest, -MAX_SCRIPT_INTEGER);
  highest = std::min<double>(highest, MAX_SCRIPT_INTEGER);
  const auto* number = (*this)[index].get_if<double>();
  // NaN fails the comparisons, and 1.5 differs from its floor.
  if (number != nullptr && *number >= lowest && *number <= highest && *number == std::floor(*number)) return *number;
  return fail("{} must be a whole number from {} to {}", what, lowest, highest);
}

}  // namespace korvane
