// Reads and writes the types that "record.h" describes: `json::read<Manifest>(text)`, `json::write(manifest, style)`.
// Include it in the source file that does so, not in a header.
#pragma once

#include <bit>

#include "core/json/refusals.h"
#include "core/json/schema.h"

namespace korvane::json {
namespace detail {

template <typename T>
constexpr Schema make_schema();

}  // namespace detail

template <typename T>
inline constexpr Schema SCHEMA = detail::make_schema<T>();

/// The `T` that is all of `text`; keys that it does not have are skipped. A failure ends with " at line L column C".
template <typename T>
Result<T> read(std::string_view text) {
  T target{};
  TRY(read_text(SCHEMA<T>, text, &target));
  return target;
}

template <typename T>
std::string write(const T& source, Style style) {
  return write_text(SCHEMA<T>, &source, style);
}

namespace detail {

template <typename T>
Outcome read_into(T& target, const Value& value, Tags tags) {
  return SCHEMA<T>.read(SCHEMA<T>, value, &target, tags);
}

template <typename T>
void write_from(const T& source, Writer& writer) {
  SCHEMA<T>.write(SCHEMA<T>, writer, &source);
}

/// How the types that need no description are read and written. `SHAPE` is the rest of their schema.
template <typename T>
struct Codec;

/// For a type that a `Value` holds as it is.
template <typename T>
struct DirectCodec {
  static Outcome read(T& target, const Value& value, Tags) {
    if (value.get_if<T>() == nullptr) return invalid_type(value, Codec<T>::EXPECTED);
    target = *value.get_if<T>();
    return {};
  }
  static void write(const T& source, Writer& writer) { writer.write(source); }
};

template <>
struct Codec<bool> : DirectCodec<bool> {
  static bool is_empty(const void* source) { return !*static_cast<const bool*>(source); }
  static constexpr Schema SHAPE = {.kind = Schema::Kind::scalar, .name = "bool", .is_empty = is_empty};
  static constexpr std::string_view EXPECTED = "a boolean";
};

template <>
struct Codec<std::string> : DirectCodec<std::string> {
  static constexpr Schema SHAPE = {.kind = Schema::Kind::scalar, .name = "string"};
  static constexpr std::string_view EXPECTED = "a string";
};

template <std::integral T>
struct Codec<T> {
  static constexpr std::string_view NAMES[2][4] = {{"u8", "u16", "u32", "u64"}, {"i8", "i16", "i32", "i64"}};
  static constexpr Schema SHAPE = {.kind = Schema::Kind::scalar,
                                   .name = NAMES[std::is_signed_v<T>][std::countr_zero(sizeof(T))]};

  static Outcome read(T& target, const Value& value, Tags) {
    if (!value.is_integer()) return invalid_type(value, SHAPE.name);
    const auto* negative = value.get_if<std::int64_t>();
    if (negative ? !std::in_range<T>(*negative) : !std::in_range<T>(value.as_uint()))
      return invalid_value(value, SHAPE.name);
    target = negative ? static_cast<T>(*negative) : static_cast<T>(value.as_uint());
    return {};
  }
  static void write(T source, Writer& writer) {
    writer.write(std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>{source});
  }
};

template <std::floating_point T>
struct Codec<T> {
  static constexpr Schema SHAPE = {.kind = Schema::Kind::scalar, .name = std::same_as<T, float> ? "f32" : "f64"};

  static Outcome read(T& target, const Value& value, Tags) {
    if (!value.is_number()) return invalid_type(value, SHAPE.name);
    // An integer is rounded once, not by way of a double.
    if (const auto* negative = value.get_if<std::int64_t>()) {
      target = static_cast<T>(*negative);
    } else {
      target = value.is_integer() ? static_cast<T>(value.as_uint()) : static_cast<T>(value.as_double());
    }
    return {};
  }
  static void write(T source, Writer& writer) { writer.write(source); }
};

template <typename T>
  requires std::is_enum_v<T>
struct Codec<T> {
  static constexpr auto DESCRIPTION = describe_enum(Tag<T>{});
  static constexpr Schema SHAPE = {
      .kind = Schema::Kind::enumeration, .name = DESCRIPTION.name, .words = DESCRIPTION.words};

  static Outcome read(T& target, const Value& value, Tags) {
    target = static_cast<T>(TRY(read_case(SHAPE, value)));
    return {};
  }
  static void write(T source, Writer& writer) { writer.write(word_of(source)); }
};

template <typename T>
struct Codec<std::optional<T>> {
  static bool is_empty(const void* source) { return !static_cast<const std::optional<T>*>(source)->has_value(); }
  static constexpr Schema SHAPE = {.kind = Schema::Kind::optional, .element = &SCHEMA<T>, .is_empty = is_empty};

  static Outcome read(std::optional<T>& target, const Value& value, Tags tags) {
    target.reset();
    return value.is_null() ? Outcome{} : read_into(target.emplace(), value, tags);
  }
  static void write(const std::optional<T>& source, Writer& writer) {
    return source ? write_from(*source, writer) : writer.write(nullptr);
  }
};

template <typename T>
struct Codec<std::vector<T>> {
  static constexpr Schema SHAPE = {.kind = Schema::Kind::list, .element = &SCHEMA<T>};

  static Outcome read(std::vector<T>& target, const Value& value, Tags tags) {
    if (value.get_if<Array>() == nullptr) return invalid_type(value, "a sequence");
    target.clear();
    for (const Value& given : value.as_array()) {
      T element{};
      TRY(read_into(element, given, tags));
      target.push_back(std::move(element));
    }
    return {};
  }
  static void write(const std::vector<T>& source, Writer& writer) {
    writer.begin_array();
    for (const T& element : source) {
      writer.element();
      write_from(element, writer);
    }
    writer.end_array();
  }
};

template <std::size_t COUNT>
struct RecordDescription {
  std::string_view name;
  std::array<Field, COUNT> fields;
};

/// A name in CamelCase, respelled.
class SnakeCase {
 public:
  constexpr explicit SnakeCase(std::string_view name) {
    for (const char letter : name) {
      const bool capital = letter >= 'A' && letter <= 'Z';
      if (capital && size_ > 0) letters_[size_++] = '_';
      letters_[size_++] = capital ? static_cast<char>(letter - 'A' + 'a') : letter;
    }
  }

  constexpr std::string_view text() const { return {letters_.data(), size_}; }

 private:
  std::array<char, 40> letters_{};
  std::size_t size_ = 0;
};

}  // namespace detail

/// What a tag calls the record `T`.
template <typename T>
inline constexpr detail::SnakeCase WORD(SCHEMA<T>.name);

namespace detail {

/// For the type `T`, whose `MEMBER` is the `Variant`.
template <typename T, auto MEMBER, typename Variant>
struct TaggedCodec;

template <typename T, auto MEMBER, typename... Records>
struct TaggedCodec<T, MEMBER, std::variant<Records...>> {
  static constexpr std::string_view WORDS[] = {WORD<Records>.text()...};
  static constexpr const Schema* VARIANTS[] = {&SCHEMA<Records>...};

  static void* emplace(void* target, std::size_t variant) {
    using Variant = std::variant<Records...>;
    constexpr void* (*EMPLACERS[])(Variant&) = {
        [](Variant& held) -> void* { return &held.template emplace<Records>(); }...};
    return EMPLACERS[variant](static_cast<T*>(target)->*MEMBER);
  }
  static Outcome read(const Schema& schema, const Value& value, void* target, Tags tags) {
    return read_variant(schema, TRY(read_tag(schema, value, tags)), value, target, tags);
  }
  static void write(const Schema& schema, Writer& writer, const void* source) {
    const auto& held = static_cast<const T*>(source)->*MEMBER;
    const void* record = std::visit([](const auto& alternative) -> const void* { return &alternative; }, held);
    write_variant(schema.tag, WORDS[held.index()], *VARIANTS[held.index()], writer, record);
  }
};

/// What the macros of "record.h" tell about `T`.
template <typename T>
struct Describer {
  template <auto MEMBER>
  using TypeOf = std::remove_reference_t<decltype(std::declval<T&>().*MEMBER)>;

  template <auto MEMBER>
  static constexpr Field field(std::string_view key, Mark mark) {
    return {key, mark, &SCHEMA<TypeOf<MEMBER>>,
            [](void* record) -> void* { return &(static_cast<T*>(record)->*MEMBER); }};
  }

  template <typename... Fields>
  static constexpr RecordDescription<sizeof...(Fields)> record(std::string_view name, Fields... fields) {
    const std::size_t colon = name.rfind(':');
    return {colon == std::string_view::npos ? name : name.substr(colon + 1), {fields...}};
  }

  template <auto MEMBER>
  static constexpr Schema tagged(std::string_view name, std::string_view tag) {
    using Tagged = TaggedCodec<T, MEMBER, TypeOf<MEMBER>>;
    return {.kind = Schema::Kind::tagged,
            .name = name,
            .read = Tagged::read,
            .write = Tagged::write,
            .words = Tagged::WORDS,
            .tag = tag,
            .variants = Tagged::VARIANTS,
            .emplace = Tagged::emplace};
  }
};

template <typename T>
inline constexpr auto DESCRIPTION = describe_record(Tag<T>{}, Describer<T>{});

template <typename T>
constexpr Schema make_schema() {
  if constexpr (requires { sizeof(Codec<T>); }) {
    Schema schema = Codec<T>::SHAPE;
    schema.read = [](const Schema&, const Value& value, void* target, Tags tags) {
      return Codec<T>::read(*static_cast<T*>(target), value, tags);
    };
    schema.write = [](const Schema&, Writer& writer, const void* source) {
      Codec<T>::write(*static_cast<const T*>(source), writer);
    };
    return schema;
  } else if constexpr (requires { DESCRIPTION<T>.tag; }) {
    return DESCRIPTION<T>;
  } else {
    return {.kind = Schema::Kind::record,
            .name = DESCRIPTION<T>.name,
            .read = read_record,
            .write = write_record,
            .fields = DESCRIPTION<T>.fields,
            .object_only = requires {T::OBJECT_ONLY;
  }
};
}  // namespace detail
}  // namespace korvane::json

}  // namespace detail
}  // namespace korvane::json
