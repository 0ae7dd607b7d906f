/*
 * Judges whether a record goes past `MAX_RECORD_VALUES`, and tells that apart from the other ways
 * in which a read can fail.
 */
#include "workspace/files/entries.h"

#include "core/json/reader.h"

namespace korvane {

bool has_too_many_values(std::string_view record) {
  json::Value value;
  const json::Outcome read = json::read_value(record, value, MAX_RECORD_VALUES);
  return !read && read.error().text == json::TOO_MANY_VALUES;
}

}  // namespace korvane
