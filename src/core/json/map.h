// Lets a `std::map` with text keys be read and written as an object. Include it instead of "mapping.h".
#pragma once

#include <map>

#include "core/json/mapping.h"

namespace korvane::json::detail {

template <typename T>
struct Codec<std::map<std::string, T>> {
  static constexpr Schema SHAPE = {.kind = Schema::Kind::list, .element = &SCHEMA<T>};

  static Outcome read(std::map<std::string, T>& target, const Value& value, Tags tags) {
    if (value.get_if<Object>() == nullptr) return invalid_type(value, "a map");
    for (const auto& [key, given] : value.as_object()) TRY(read_into(target[key], given, tags));
    return {};
  }
  static void write(const std::map<std::string, T>& source, Writer& writer) {
    writer.begin_object();
    for (const auto& [key, element] : source) {
      writer.key(key);
      write_from(element, writer);
    }
    writer.end_object();
  }
};

}  // namespace korvane::json::detail
