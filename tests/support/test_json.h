// Short ways for tests to write JSON.
#pragma once

#include "core/json/value.h"

namespace korvane {

using Json = json::Value;

inline Json operator""_json(const char* text, std::size_t size) { return json::parse({text, size}).value(); }

/// `text` as a JSON string, with its quotes.
inline std::string json_string(const std::string& text) { return to_string(Json(text)); }

}  // namespace korvane
