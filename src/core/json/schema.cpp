/*
 * Reads and writes objects of described types through untyped pointers, led by constant Schema
 * tables, so that one set of functions serves them all. For reading, a record's fields are laid
 * out as slots, which are filled by key from an object or by position from an array; each slot
 * calls its own field's schema, which is how nesting works. A tagged type takes two steps:
 * read_tag picks the variant, then read_variant creates and fills it. Writing walks the same
 * fields in the same order. read_text and write_text join this to the parser and the Writer.
 */
#include "core/json/schema.h"

#include "core/json/refusals.h"

namespace korvane::json {
namespace {

/// One field of the record being read.
struct Slot {
  std::string_view key;
  const Schema* schema;
  void* target;
  // A copy of the field's mark, since flattening changes it for one reading only.
  Mark mark;
  // Tells a repeated key from a first one, and a missing field from a given one.
  bool filled = false;

  Outcome fill(const Value& value, Tags tags) {
    filled = true;
    return schema->read(*schema, value, target, tags);
  }
};

using Slots = std::vector<Slot>;

// A flattened field gives way to its own fields: a, a flattened record of b and c, and d become
// the slots a, b, c, d. That order is also the order of the array form. The slots point into
// `target`, which must stay in place while they are used.
Slots slots_of(const Schema& record, void* target) {
  Slots slots;
  slots.reserve(record.fields.size());
  for (const Field& field : record.fields) {
    if (field.mark != Mark::flattened) {
      slots.push_back({field.key, field.schema, field.locate(target), field.mark});
      continue;
    }
    for (Slot& inner : slots_of(*field.schema, field.locate(target))) {
      // Whatever mark an inner field had, it may now be left out, in an object as well as in an
      // array.
      inner.mark = Mark::defaulted;
      slots.push_back(inner);
    }
  }
  return slots;
}

Outcome read_members(Slots slots, const Value& object, Tags tags) {
  for (const auto& [key, value] : object.as_object()) {
    const auto slot = std::ranges::find(slots, key, &Slot::key);
    // Unknown keys are passed over, even when they are repeated. Members are read in text order,
    // so the first bad one is reported.
    if (slot == slots.end()) continue;
    if (slot->filled) return duplicate_field(value, key);
    TRY(slot->fill(value, tags));
  }
  for (const Slot& slot : slots) {
    // This runs after all members because they may come in any order. An empty optional needs no
    // key, whatever its mark.
    const bool required = slot.mark == Mark::plain && slot.schema->kind != Schema::Kind::optional;
    if (required && !slot.filled) return missing_field(object, slot.key);
  }
  return {};
}

/// Reads the array's elements from `first` on. `record` is what failures call the record.
Outcome read_elements(Slots slots, const Value& array, std::size_t first, std::string_view record, Tags tags) {
  // `first` may not exceed the array's size. For a variant it is 1, and read_tag has refused an
  // empty array by then.
  const auto elements = std::span(array.as_array()).subspan(first);
  // The loop runs over slots, not elements, to find those left without a value. Unlike in an
  // object, an optional field must be given here unless it is defaulted. With slots a, b defaulted
  // and c, the array [1] fails at c: a command's text names length 2, a file's names 1.
  for (std::size_t index = 0; index < slots.size(); ++index) {
    if (index < elements.size()) {
      TRY(slots[index].fill(elements[index], tags));
    } else if (slots[index].mark != Mark::defaulted) {
      // A command's failure counts up to the field that is missing; a file's, as other readers do, the values given.
      const std::size_t length = tags == Tags::by_word_or_index ? index : elements.size();
      return too_few_elements(array, length, record, slots.size());
    }
  }
  if (elements.size() > slots.size()) return too_many_elements(array, elements.size(), slots.size());
  return {};
}

Result<std::size_t, Failure> index_of_word(const Schema& schema, const Value& value, std::string_view word) {
  const auto found = std::ranges::find(schema.words, word);
  if (found == schema.words.end()) return unknown_variant(value, word, schema.words);
  return found - schema.words.begin();
}

Result<std::size_t, Failure> choose_variant(const Schema& schema, const Value& tag, Tags tags) {
  if (const auto* word = tag.get_if<std::string>()) return index_of_word(schema, tag, *word);
  const auto* index = tag.get_if<std::uint64_t>();
  // A negative number is not held as std::uint64_t, so it is refused here as the wrong type, while
  // a too large index is refused below as the wrong value.
  if (index == nullptr || tags == Tags::by_word) return invalid_type(tag, "variant identifier");
  if (*index < schema.words.size()) return *index;
  return invalid_value(tag, fmt::format("variant index 0 <= i < {}", schema.words.size()));
}

void write_fields(const Schema& record, Writer& writer, const void* source) {
  for (const Field& field : record.fields) {
    // `locate` takes a pointer to non-const, but the member is only read from here on.
    const void* member = field.locate(const_cast<void*>(source));
    if (field.mark == Mark::flattened) {
      // The inner fields are written without an object of their own, so their keys stand beside
      // the outer ones, where slots_of looks for them.
      write_fields(*field.schema, writer, member);
    } else if (field.mark != Mark::omitted || !field.schema->is_empty(member)) {
      writer.key(field.key);
      field.schema->write(*field.schema, writer, member);
    }
  }
}

}  // namespace

Outcome read_record(const Schema& schema, const Value& value, void* target, Tags tags) {
  if (value.get_if<Object>() != nullptr) return read_members(slots_of(schema, target), value, tags);
  const std::string record = fmt::format("struct {}", schema.name);
  // An array is as wrong as a number for a type that allows objects only, so both get the same
  // failure.
  if (value.get_if<Array>() == nullptr || schema.object_only) return invalid_type(value, record);
  return read_elements(slots_of(schema, target), value, 0, record, tags);
}

void write_record(const Schema& schema, Writer& writer, const void* source) {
  writer.begin_object();
  write_fields(schema, writer, source);
  writer.end_object();
}

Result<std::size_t, Failure> read_case(const Schema& schema, const Value& value) {
  if (const auto* word = value.get_if<std::string>()) return index_of_word(schema, value, *word);
  const auto* members = value.get_if<Object>();
  if (members == nullptr) return invalid_type(value, "string or map");
  if (members->size() != 1) return invalid_value(value, "map with a single key");
  // Besides the bare word, a case may be given as an object with the word as its one key and null
  // or {} as its content: {"rising": null} means the same as "rising".
  const auto& [word, content] = members->front();
  const std::size_t index = TRY(index_of_word(schema, value, word));
  if (!content.is_null() && content != Object{}) return invalid_type(content, "unit");
  return index;
}

Result<std::size_t, Failure> read_tag(const Schema& schema, const Value& value, Tags tags) {
  if (const auto* elements = value.get_if<Array>()) {
    if (elements->empty()) return missing_field(value, schema.tag);
    return choose_variant(schema, elements->front(), tags);
  }
  const auto* members = value.get_if<Object>();
  if (members == nullptr) return invalid_type(value, fmt::format("internally tagged enum {}", schema.name));
  std::optional<std::size_t> variant;
  // The tag may stand anywhere among the members, and the loop goes on after finding it so that a
  // second tag is refused.
  for (const auto& [key, member] : *members) {
    if (key != schema.tag) continue;
    if (variant) return duplicate_field(member, key);
    variant = TRY(choose_variant(schema, member, tags));
  }
  if (!variant) return missing_field(value, schema.tag);
  return *variant;
}

Outcome read_variant(const Schema& schema, std::size_t variant, const Value& value, void* target, Tags tags) {
  const Schema& record = *schema.variants[variant];
  // `variant` must come from read_tag for the same value, since it is used as an index unchecked.
  // The new record starts with its initial values, which defaulted fields keep.
  Slots slots = slots_of(record, schema.emplace(target, variant));
  if (value.get_if<Object>() != nullptr) return read_members(std::move(slots), value, tags);
  // Reading starts at element 1 because element 0 is the tag.
  return read_elements(std::move(slots), value, 1, fmt::format("struct variant {}::{}", schema.name, record.name),
                       tags);
}

void write_variant(std::string_view tag, std::string_view word, const Schema& record, Writer& writer,
                   const void* source) {
  writer.begin_object();
  writer.key(tag);
  writer.write(word);
  write_fields(record, writer, source);
  writer.end_object();
}

Result<void> read_text(const Schema& schema, std::string_view text, void* target) {
  Value value;
  Outcome syntax = read_value(text, value);
  // The schema reads the value even when the syntax failed, because an earlier refusal must win.
  // If a is an integer, `{"a":"x",}` is refused for the string ending at offset 8, not for the
  // trailing comma at 10. After any failure, `target` may be partly filled.
  const Outcome outcome = first_failure(std::move(syntax), schema.read(schema, value, target, Tags::by_word));
  if (!outcome) return std::unexpected(outcome.error().located_in(text));
  return {};
}

std::string write_text(const Schema& schema, const void* source, Style style) {
  Writer writer(style);
  schema.write(schema, writer, source);
  return std::move(writer).text();
}

}  // namespace korvane::json
