// Describes plain types once, beside their definitions. Reading, writing, failure texts and documentation all come
// from that description. This header costs next to nothing; the code that reads or writes includes "mapping.h".
//
// A field is a bool, an integer, a float or double, a `std::string`, a described type, or a `std::optional` or
// `std::vector` of any of these.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace korvane::json {

/// Finds a type's description by argument-dependent lookup.
template <typename T>
struct Tag {};

enum class Mark {
  /// Must be given, except that an object may leave out a `std::optional`.
  plain,
  /// May be left out of an object or off the end of an array, and then keeps its initial value.
  defaulted,
  /// A `std::optional` or a bool, which an object leaves out when it is empty or false.
  omitted,
  /// A record whose fields stand in its place, each of them defaulted.
  flattened,
};

/// The word for a case of a `KORVANE_ENUM`.
template <typename Enum>
constexpr std::string_view word_of(Enum value) {
  return describe_enum(Tag<Enum>{}).words[static_cast<std::size_t>(value)];
}

template <typename Enum>
constexpr std::optional<Enum> from_word(std::string_view word) {
  constexpr auto words = describe_enum(Tag<Enum>{}).words;
  const auto found = std::ranges::find(words, word);
  if (found == words.end()) return std::nullopt;
  return static_cast<Enum>(found - words.begin());
}

template <std::size_t COUNT>
struct EnumDescription {
  std::string_view name;
  std::array<std::string_view, COUNT> words;
};

template <typename... Words>
constexpr EnumDescription<sizeof...(Words)> enum_description(std::string_view name, Words... words) {
  return {name, {words...}};
}

}  // namespace korvane::json

/// Describes a struct, in its own namespace, by its fields in the order of their JSON form. A field's name is its key,
/// and may carry a `Mark`: `KORVANE_RECORD(Tile, id, width, defaulted(generator));`.
/// A record is read from an object, or from an array of its fields unless it has `static constexpr bool OBJECT_ONLY`.
#define KORVANE_RECORD(Type, ...)                                              \
  constexpr auto describe_record(::korvane::json::Tag<Type>, auto describer) { \
    using Described [[maybe_unused]] = Type;                                   \
    return describer.record(#Type KORVANE_FOR_EACH_FIELD(__VA_ARGS__));        \
  }                                                                            \
  static_assert(true)

/// Describes a struct whose one member `tag` is a `std::variant` of records. In JSON it is the record held, with the
/// record's name in snake case under the key `tag`.
#define KORVANE_TAGGED(Type, tag)                                              \
  constexpr auto describe_record(::korvane::json::Tag<Type>, auto describer) { \
    return describer.template tagged<&Type::tag>(#Type, #tag);                 \
  }                                                                            \
  static_assert(true)

/// Describes an enumeration by the word for each of its cases, in order: `KORVANE_ENUM(Edge, "rising", "falling");`.
#define KORVANE_ENUM(Type, ...)                                   \
  constexpr auto describe_enum(::korvane::json::Tag<Type>) {      \
    return ::korvane::json::enum_description(#Type, __VA_ARGS__); \
  }                                                               \
  static_assert(true)

// Each rescan takes one more field, so a record has at most 30.
#define KORVANE_FOR_EACH_FIELD(...) __VA_OPT__(KORVANE_RESCAN_25(KORVANE_NEXT_FIELD(__VA_ARGS__)))
#define KORVANE_NEXT_FIELD(first, ...) \
  , KORVANE_FIELD(KORVANE_MARK_##first, first, plain) __VA_OPT__(KORVANE_NEXT_FIELD_LATER KORVANE_CALL(__VA_ARGS__))
#define KORVANE_NEXT_FIELD_LATER() KORVANE_NEXT_FIELD
#define KORVANE_CALL ()
#define KORVANE_RESCAN_25(...) \
  KORVANE_RESCAN_5(KORVANE_RESCAN_5(KORVANE_RESCAN_5(KORVANE_RESCAN_5(KORVANE_RESCAN_5(__VA_ARGS__)))))
#define KORVANE_RESCAN_5(...) \
  KORVANE_RESCAN(KORVANE_RESCAN(KORVANE_RESCAN(KORVANE_RESCAN(KORVANE_RESCAN(__VA_ARGS__)))))
#define KORVANE_RESCAN(...) __VA_ARGS__

// A marked field expands to a name and a mark of its own, which push the plain ones out of the argument list.
#define KORVANE_MARK_defaulted(name) , name, defaulted
#define KORVANE_MARK_omitted(name) , name, omitted
#define KORVANE_MARK_flattened(name) , name, flattened
#define KORVANE_FIELD(...) KORVANE_MARKED_FIELD(__VA_ARGS__)
#define KORVANE_MARKED_FIELD(unused, name, mark, ...) \
  describer.template field<&Described::name>(#name, ::korvane::json::Mark::mark)
