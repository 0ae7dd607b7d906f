// What passes between JavaScript and native code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.h"

namespace korvane::engine {

struct Value;
struct Field;

using Undefined = std::monostate;
using List = std::vector<Value>;
/// Becomes a plain object. Objects do not travel the other way: a prelude takes them apart.
using Record = std::vector<Field>;
/// The memory of a `Float64Array` argument, lent for the length of the call.
using Numbers = std::span<double>;

/// A BigInt from 0 to 2^64 - 1.
struct BigInt {
  std::uint64_t bits;
};

/// Any JavaScript value that has no other form here, such as a function or a list inside a list.
///
/// Its copy is its own, not trivial, so that a `Value` that is being copied can be valueless: g++ 12's standard library
/// takes a variant whose types are all trivially copied, texts or vectors to be never so, and destroys one whose copy
/// threw, as where it found no memory, through the index of none, which crashes.
struct Opaque {
  Opaque() = default;
  Opaque(const Opaque& /*other*/) noexcept {}  // NOLINT(modernize-use-equals-default): see above.
  Opaque& operator=(const Opaque& /*other*/) = default;
};

/// Texts are UTF-8, and `Bytes` are a copy of a `Uint8Array`.
struct Value
    : std::variant<Undefined, std::nullptr_t, bool, double, std::string, Bytes, List, Record, Numbers, BigInt, Opaque> {
  using variant::variant;

  /// Null when the value is of another type.
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(this);
  }
};

struct Field {
  std::string name;
  Value value;
};

}  // namespace korvane::engine
