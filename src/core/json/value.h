#pragma once

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace korvane::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
/// Members keep their order, and a key may occur more than once.
using Object = std::vector<Member>;

/// Any JSON value. One is built as `Object{{"type", "tile"}, {"channels", Array{0, 1}}}` and taken apart as
/// `message["channels"][0]["name"]`.
class Value {
 public:
  /// What a key or index gives that names nothing. It is of no kind and equal to nothing, not even to null.
  ///
  /// Its copy is its own, not trivial, so that a value that is being copied can be valueless: g++ 12's standard library
  /// takes a variant whose types are all trivially copied, texts or vectors to be never so, and destroys one whose copy
  /// threw, as where it found no memory, through the index of none, which crashes.
  struct Absent {
    Absent() = default;
    Absent(const Absent& /*other*/) noexcept {}  // NOLINT(modernize-use-equals-default): see above.
    Absent& operator=(const Absent& /*other*/) = default;
  };

  /// An integer is held as `std::int64_t` only when it is negative.
  using Content =
      std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object, Absent>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(Absent absent) : content_(absent) {}
  Value(double number) : content_(number) {}
  Value(std::string text) : content_(std::move(text)) {}
  Value(std::string_view text) : content_(std::string(text)) {}
  Value(const char* text) : content_(std::string(text)) {}
  Value(Array elements) : content_(std::move(elements)) {}
  Value(Object members) : content_(std::move(members)) {}

  template <std::integral T>
  Value(T value) {
    if constexpr (std::same_as<T, bool>) {
      content_ = value;
    } else if (std::cmp_less(value, 0)) {
      content_ = static_cast<std::int64_t>(value);
    } else {
      content_ = static_cast<std::uint64_t>(value);
    }
  }

  template <typename T>
  Value(const std::vector<T>& elements) : Value(Array(elements.begin(), elements.end())) {}

  template <typename T>
  Value(const std::optional<T>& value) : Value(value ? Value(*value) : Value()) {}

  const Content& content() const { return content_; }

  /// The content when it is a `T`, else null.
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&content_);
  }

  bool is_null() const { return get_if<std::nullptr_t>() != nullptr; }
  bool is_string() const { return get_if<std::string>() != nullptr; }
  bool is_integer() const { return get_if<std::uint64_t>() != nullptr || get_if<std::int64_t>() != nullptr; }
  bool is_number() const { return is_integer() || get_if<double>() != nullptr; }

  // These panic for a value of another kind. Outside input is read through a record, or with `get_if`.
  bool as_bool() const;
  std::int64_t as_int() const;
  std::uint64_t as_uint() const;
  double as_double() const;
  const std::string& as_string() const;
  const Array& as_array() const;
  const Object& as_object() const;
  /// The number of elements or members.
  std::size_t size() const;

  bool contains(std::string_view key) const;
  /// The last member with that key.
  const Value& operator[](std::string_view key) const;
  const Value& operator[](std::size_t index) const;

  /// Numbers are equal by value, and objects only with their members in the same order.
  bool operator==(const Value& other) const;

  /// The offset behind the value in the text that it was read from; the largest there is when it was not read whole.
  std::size_t text_end() const { return text_end_; }

 private:
  friend class Reader;

  Content content_;
  std::size_t text_end_ = SIZE_MAX;
};

/// The one value that is all of `text`. A failure ends with " at line L column C".
Result<Value> parse(std::string_view text);

/// The value's text, without white space.
std::string to_string(const Value& value);
std::ostream& operator<<(std::ostream& out, const Value& value);

}  // namespace korvane::json
