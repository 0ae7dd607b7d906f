/*
 * Gives checked access to a JSON value, compares values and turns them to and from text. Access by
 * kind goes through one helper that panics on a mismatch, while a lookup that finds nothing yields
 * one shared absent value, so a chain of lookups runs to its end and fails only where a kind is
 * demanded. Text comes from a recursive walk that drives a `Writer`, and the panic message uses
 * that walk to show what was found.
 */
#include "core/json/value.h"

#include <algorithm>
#include <ostream>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/overloaded.h"
#include "core/panic.h"

namespace korvane::json {
namespace {

// The lookups hand out references to this one object, and `contains` knows a miss by its address,
// so a member that holds an absent value of its own still counts as contained.
const Value& absent() {
  static const Value value = Value::Absent{};
  return value;
}

template <typename T>
const T& expect(const Value& value, std::string_view kind) {
  const T* content = value.get_if<T>();
  if (content == nullptr) panic(fmt::format("expected {}, found {}", kind, to_string(value)));
  return *content;
}

void write(Writer& writer, const Value& value) {
  std::visit(Overloaded{
                 [&](const Array& elements) {
                   writer.begin_array();
                   for (const Value& element : elements) {
                     writer.element();
                     write(writer, element);
                   }
                   writer.end_array();
                 },
                 [&](const Object& members) {
                   writer.begin_object();
                   for (const auto& [key, member] : members) {
                     // `key` puts the comma in itself, so calling `element` here too would write a
                     // second one.
                     writer.key(key);
                     write(writer, member);
                   }
                   writer.end_object();
                 },
                 [&](const Value::Absent&) { writer.write(nullptr); },
                 [&](const auto& scalar) { writer.write(scalar); },
             },
             value.content());
}

}  // namespace

bool Value::as_bool() const { return expect<bool>(*this, "a boolean"); }

// Non-negative integers are held unsigned, so 5 is converted here. 2^63 does not fit, falls
// through and panics, since the content is no `std::int64_t`.
std::int64_t Value::as_int() const {
  const auto* number = get_if<std::uint64_t>();
  if (number != nullptr && std::in_range<std::int64_t>(*number)) return static_cast<std::int64_t>(*number);
  return expect<std::int64_t>(*this, "a signed 64-bit integer");
}

std::uint64_t Value::as_uint() const { return expect<std::uint64_t>(*this, "an unsigned integer"); }

double Value::as_double() const {
  if (const auto* number = get_if<std::uint64_t>()) return static_cast<double>(*number);
  if (const auto* number = get_if<std::int64_t>()) return static_cast<double>(*number);
  return expect<double>(*this, "a number");
}

const std::string& Value::as_string() const { return expect<std::string>(*this, "a string"); }
const Array& Value::as_array() const { return expect<Array>(*this, "an array"); }
const Object& Value::as_object() const { return expect<Object>(*this, "an object"); }

std::size_t Value::size() const {
  const auto* members = get_if<Object>();
  return members != nullptr ? members->size() : as_array().size();
}

bool Value::contains(std::string_view key) const { return &(*this)[key] != &absent(); }

const Value& Value::operator[](std::string_view key) const {
  const auto* members = get_if<Object>();
  if (members == nullptr) return absent();
  // Searched from the back, so that the last of several equal keys wins: `{"a":1,"a":2}` gives 2
  // for `a`.
  const auto found = std::ranges::find(members->rbegin(), members->rend(), key, &Member::first);
  return found == members->rend() ? absent() : found->second;
}

const Value& Value::operator[](std::size_t index) const {
  const auto* elements = get_if<Array>();
  return elements != nullptr && index < elements->size() ? (*elements)[index] : absent();
}

bool Value::operator==(const Value& other) const {
  // An integer and a double meet as doubles, so 1 equals 1.0, and an integer beyond 2^53 may be
  // rounded first. Two integers skip this and compare exactly.
  if (is_number() && other.is_number() && is_integer() != other.is_integer()) return as_double() == other.as_double();
  return std::visit(Overloaded{
                        [](const Absent&) { return false; },
                        [&]<typename T>(const T& own) { return other.get_if<T>() && own == *other.get_if<T>(); },
                    },
                    content_);
}

Result<Value> parse(std::string_view text) {
  Value value;
  if (const Outcome read = read_value(text, value); !read) return std::unexpected(read.error().located_in(text));
  return value;
}

std::string to_string(const Value& value) {
  if (value.get_if<Value::Absent>() != nullptr) return "(absent)";
  Writer writer(Style::message);
  write(writer, value);
  return std::move(writer).text();
}

std::ostream& operator<<(std::ostream& out, const Value& value) { return out << to_string(value); }

}  // namespace korvane::json
