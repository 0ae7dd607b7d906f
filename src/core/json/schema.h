// A type's JSON form as constant data, and the reading and writing that this data drives. "mapping.h" makes the
// schemas; since the rules live here, a record adds a table to the program, and hardly any code.
#pragma once

#include <span>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace korvane::json {

struct Schema;

struct Field {
  std::string_view key;
  Mark mark;
  const Schema* schema;
  void* (*locate)(void* record);
};

/// How a tag may choose its variant: by its word in files, also by its index in the client's commands.
enum class Tags { by_word, by_word_or_index };

/// Every `void*` here points to an object of the type that the schema is for.
struct Schema {
  enum class Kind { scalar, optional, list, enumeration, record, tagged };

  Kind kind;
  std::string_view name;  ///< Empty for an optional and a list.
  Outcome (*read)(const Schema& schema, const Value& value, void* target, Tags tags);
  void (*write)(const Schema& schema, Writer& writer, const void* source);

  // An optional or a list.
  const Schema* element = nullptr;
  bool (*is_empty)(const void* source) = nullptr;

  // A record.
  std::span<const Field> fields;
  bool object_only = false;

  // An enumeration has a word for each case, and a tagged type one for each variant.
  std::span<const std::string_view> words;
  std::string_view tag;
  std::span<const Schema* const> variants;
  /// Puts a new record of that variant into the target, and returns it.
  void* (*emplace)(void* target, std::size_t variant) = nullptr;
};

Outcome read_record(const Schema& schema, const Value& value, void* target, Tags tags);
void write_record(const Schema& schema, Writer& writer, const void* source);

/// The index of the enumeration's case that `value` names.
Result<std::size_t, Failure> read_case(const Schema& schema, const Value& value);

/// The index of the variant that the tag of `value` chooses.
Result<std::size_t, Failure> read_tag(const Schema& schema, const Value& value, Tags tags);
/// Reads the rest of a value whose tag chose `variant`.
Outcome read_variant(const Schema& schema, std::size_t variant, const Value& value, void* target, Tags tags);
/// Writes a record with `word` under the key `tag` before its fields.
void write_variant(std::string_view tag, std::string_view word, const Schema& record, Writer& writer,
                   const void* source);

/// Reads a whole JSON text. A failure ends with " at line L column C".
Result<void> read_text(const Schema& schema, std::string_view text, void* target);
std::string write_text(const Schema& schema, const void* source, Style style);

}  // namespace korvane::json
