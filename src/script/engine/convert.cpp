/*
 * Copies the arguments of a JavaScript call into `Value`s and builds JavaScript values from
 * `Value`s. On the way in, one `Reader` charges a call's arguments to a single byte allowance, and
 * a second pass then puts a view of its memory in place of each `Float64Array`, uncharged and
 * uncopied. Lists are read one level deep, whereas `make_value` and the `make_object` overloads
 * call each other to build nested ones. What is built stays rooted while more is allocated, since
 * that may collect garbage.
 */
#include "script/engine/convert.h"

#include "core/overloaded.h"
#include "core/text.h"

namespace korvane::engine {
namespace {

/// Copies the values of one call, keeping count of their size: a short list can name the same long text many times.
class Reader {
 public:
  Reader(JSContext* context, std::uint64_t byte_limit) : context_(context), bytes_left_(byte_limit) {}

  bool read(JS::HandleValue value, Value& out) {
    if (!value.isObject()) return read_primitive(value, out);
    const JS::RootedObject object(context_, &value.toObject());
    if (JS_IsUint8Array(object)) return read_bytes(object, out.emplace<Bytes>());
    bool is_array = false;
    if (!JS::IsArrayObject(context_, object, &is_array)) return false;
    if (is_array) return read_list(object, out.emplace<List>());
    out = Opaque{};
    return true;
  }

 private:
  // Called before the copy is allocated, so that a refused value costs no memory. Comparing first
  // keeps the unsigned count from wrapping: with 10 bytes left, a request for 12 fails and the 10
  // remain.
  bool take(std::uint64_t bytes) {
    if (bytes > bytes_left_) {
      JS_ReportOutOfMemory(context_);
      return false;
    }
    bytes_left_ -= bytes;
    return true;
  }

  // Undefined leaves `out` untouched, so the caller must pass a fresh one. A symbol, an object
  // within a list, or a BigInt outside 0 to 2^64 - 1, such as -1n, becomes `Opaque`.
  bool read_primitive(JS::HandleValue value, Value& out) {
    if (value.isString()) return read_text(value.toString(), out.emplace<std::string>());
    std::uint64_t bits = 0;
    if (value.isNumber()) {
      out = value.toNumber();
    } else if (value.isBoolean()) {
      out = value.toBoolean();
    } else if (value.isNull()) {
      out = nullptr;
    } else if (value.isBigInt() && JS::BigIntFits(value.toBigInt(), &bits)) {
      out = BigInt{bits};
    } else if (!value.isUndefined()) {
      out = Opaque{};
    }
    return true;
  }

  bool read_text(JSString* string, std::string& out) {
    JSLinearString* linear = JS_EnsureLinearString(context_, string);
    if (linear == nullptr) return false;
    const std::size_t size = JS::GetDeflatedUTF8StringLength(linear);
    // The size is in UTF-8 bytes, not characters: "é" is charged as 2.
    if (!take(size)) return false;
    out.resize(size);
    JS::DeflateStringToUTF8Buffer(linear, {out.data(), size});
    return true;
  }

  bool read_bytes(JSObject* array, Bytes& out) {
    std::size_t size = 0;
    bool is_shared = false;
    std::uint8_t* data = nullptr;
    JS_GetObjectAsUint8Array(array, &size, &is_shared, &data);
    if (!take(size)) return false;
    out.assign(data, data + size);
    return true;
  }

  // The slots are charged before the loop, so an array that merely claims a huge length can be
  // refused by that alone. Naming one 1000-letter ASCII text three times costs 3 * sizeof(Value) +
  // 3000 bytes. A getter may change the array meanwhile, but the number of reads stays `length`.
  bool read_list(JS::HandleObject array, List& out) {
    std::uint32_t length = 0;
    if (!JS::GetArrayLength(context_, array, &length) || !take(length * sizeof(Value))) return false;
    JS::RootedValue element(context_);
    for (std::uint32_t index = 0; index < length; ++index) {
      if (!JS_GetElement(context_, array, index, &element) || !read_primitive(element, out.emplace_back()))
        return false;
    }
    return true;
  }

  JSContext* const context_;
  std::uint64_t bytes_left_;
};

Numbers lend_numbers(JSObject* array) {
  std::size_t size = 0;
  bool is_shared = false;
  double* data = nullptr;
  JS_GetObjectAsFloat64Array(array, &size, &is_shared, &data);
  return {data, size};
}

// Invalid UTF-8 is converted and passed in again, which ends only if `to_utf8_lossy` returns valid
// UTF-8.
JSString* make_text(JSContext* context, const std::string& text) {
  if (!is_utf8(text)) return make_text(context, to_utf8_lossy(text));
  return JS_NewStringCopyUTF8N(context, JS::UTF8Chars(text.data(), text.size()));
}

JSObject* make_object(JSContext* context, const Bytes& bytes) {
  JSObject* array = JS_NewUint8Array(context, bytes.size());
  if (array == nullptr) return nullptr;
  bool is_shared = false;
  // The array needs no root: nothing allocates in the engine from here on, so it cannot move
  // during the copy.
  const JS::AutoCheckCannotGC no_collection;
  std::ranges::copy(bytes, JS_GetUint8ArrayData(array, &is_shared, no_collection));
  return array;
}

JSObject* make_object(JSContext* context, const List& list) {
  JS::RootedValueVector elements(context);
  JS::RootedValue element(context);
  for (const Value& value : list) {
    if (!make_value(context, value, &element) || !elements.append(element)) return nullptr;
  }
  return JS::NewArrayObject(context, elements);
}

JSObject* make_object(JSContext* context, const Record& record) {
  const JS::RootedObject object(context, JS_NewPlainObject(context));
  if (!object) return nullptr;
  for (const Field& field : record) {
    const JS::RootedString name(context, make_text(context, field.name));
    JS::RootedId key(context);
    JS::RootedValue value(context);
    // Defining, unlike assigning, runs no setter that the script put on `Object.prototype`, and
    // makes `__proto__` an ordinary property. Of two fields with one name, the later value stays.
    const bool defined = name && JS_StringToId(context, name, &key) && make_value(context, field.value, &value) &&
                         JS_DefinePropertyById(context, object, key, value, JSPROP_ENUMERATE);
    if (!defined) return nullptr;
  }
  return object;
}

}  // namespace

bool read_arguments(JSContext* context, const JS::CallArgs& call, std::uint64_t byte_limit, List& out) {
  Reader reader(context, byte_limit);
  out.resize(call.length());
  for (unsigned index = 0; index < call.length(); ++index) {
    if (!reader.read(call[index], out[index])) return false;
  }
  // Only now: reading may collect garbage, which moves small arrays.
  for (unsigned index = 0; index < call.length(); ++index) {
    // The first loop left a `Float64Array` as `Opaque`, since it is neither a `Uint8Array` nor an
    // `Array`.
    if (call[index].isObject() && JS_IsFloat64Array(&call[index].toObject())) {
      out[index] = lend_numbers(&call[index].toObject());
    }
  }
  return true;
}

bool make_value(JSContext* context, const Value& value, JS::MutableHandleValue out) {
  const auto set = [&](JS::Value made) {
    out.set(made);
    return true;
  };
  const auto set_object = [&](JSObject* made) { return made != nullptr && set(JS::ObjectValue(*made)); };
  const auto set_text = [&](JSString* made) { return made != nullptr && set(JS::StringValue(made)); };
  // The engine packs its other types into NaN bit patterns, so a NaN with stray bits could pass
  // for one of them unless made canonical. What has no case of its own, such as `BigInt` or
  // `Opaque`, becomes undefined.
  return std::visit(Overloaded{[&](std::nullptr_t) { return set(JS::NullValue()); },
                               [&](bool flag) { return set(JS::BooleanValue(flag)); },
                               [&](double number) { return set(JS::NumberValue(JS::CanonicalizeNaN(number))); },
                               [&](const std::string& text) { return set_text(make_text(context, text)); },
                               [&](const Bytes& bytes) { return set_object(make_object(context, bytes)); },
                               [&](const List& list) { return set_object(make_object(context, list)); },
                               [&](const Record& record) { return set_object(make_object(context, record)); },
                               [&](const auto&) { return set(JS::UndefinedValue()); }},
                    value);
}

}  // namespace korvane::engine
