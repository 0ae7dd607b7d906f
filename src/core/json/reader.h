// JSON text to values. The failure texts and the nesting limit are part of the protocol.
#pragma once

#include "core/json/value.h"

namespace korvane::json {

/// How many arrays and objects may be open at once.
inline constexpr int MAX_DEPTH = 127;

/// Why a text or a value was refused.
struct Failure {
  std::string text;
  std::size_t offset = 0;  ///< How many bytes of the JSON text had been read by then.

  /// The text with " at line L column C" appended.
  std::string located_in(std::string_view json) const;
};

using Outcome = Result<void, Failure>;

inline constexpr std::string_view TOO_MANY_VALUES = "too many values";

/// Reads the one value that is all of `text`. After a failure, `value` holds all that came before it.
/// It fails with `TOO_MANY_VALUES` when that value and those inside it are more than `most_values`.
Outcome read_value(std::string_view text, Value& value, std::size_t most_values = SIZE_MAX);

/// The failure that a reader of the text meets first: that of its syntax, or that of what `read_value` got from it.
Outcome first_failure(Outcome syntax, Outcome meaning);

}  // namespace korvane::json
