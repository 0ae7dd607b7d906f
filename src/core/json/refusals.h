// The failures of a well-formed value that is not what was asked for. Their texts are part of the protocol.
#pragma once

#include <span>

#include "core/json/reader.h"

namespace korvane::json {

/// Each takes its position from the value that it is given.
using Refusal = std::unexpected<Failure>;

/// The value is of the wrong kind.
Refusal invalid_type(const Value& found, std::string_view expected);
/// The value is of the right kind, but out of range.
Refusal invalid_value(const Value& found, std::string_view expected);

/// `array` lacks a value that one of the `field_count` fields of `record` must have. `length` is what the text names.
Refusal too_few_elements(const Value& array, std::size_t length, std::string_view record, std::size_t field_count);
Refusal too_many_elements(const Value& array, std::size_t element_count, std::size_t field_count);

Refusal missing_field(const Value& record, std::string_view key);
Refusal duplicate_field(const Value& second, std::string_view key);
Refusal unknown_variant(const Value& found, std::string_view word, std::span<const std::string_view> known);

}  // namespace korvane::json
