// The values that the server copies between its threads and the script engine, copied where an allocation fails: each
// copy throws, and leaves nothing half made behind it.
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "core/json/value.h"
#include "script/engine/value.h"
#include "script/gui_desc.h"

namespace {

/// The allocations on this thread still to succeed before one fails; none fails while it is negative.
thread_local int allocations_before_failure = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (allocations_before_failure == 0) {
    allocations_before_failure = -1;
    throw std::bad_alloc();
  }
  if (allocations_before_failure > 0) --allocations_before_failure;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }

namespace korvane {
namespace {

/// Copies `original` with its first allocation failing, then its second, and so on until a copy goes through whole,
/// which must then equal it. Returns how many failed.
template <typename T>
int copy_failing_each_allocation(const T& original, const auto& equal) {
  for (int failing = 0;; ++failing) {
    allocations_before_failure = failing;
    try {
      const T copy = original;  // NOLINT(performance-unnecessary-copy-initialization): the copy is the test.
      allocations_before_failure = -1;
      EXPECT_TRUE(equal(copy, original));
      return failing;
    } catch (const std::bad_alloc&) {
      allocations_before_failure = -1;
    }
  }
}

// Moving one throws nothing, so that a vector of them moves them as it grows.
static_assert(std::is_nothrow_move_constructible_v<engine::Value> && std::is_nothrow_move_assignable_v<engine::Value>);
static_assert(std::is_nothrow_move_constructible_v<json::Value> && std::is_nothrow_move_assignable_v<json::Value>);
static_assert(std::is_nothrow_move_constructible_v<TypedValue> && std::is_nothrow_move_assignable_v<TypedValue>);

/// Long enough for each text to be an allocation of its own.
const std::string TEXT(40, 't');

TEST(Copies, OfAScriptValueThatFindNoMemoryThrow) {
  using engine::List;
  using engine::Record;
  using engine::Value;
  const Value original = Record{{TEXT, List{Value(TEXT), Value(1.0), Value(Record{{TEXT, Value(TEXT)}})}},
                                {"bytes", Bytes(100, 7)},
                                {"opaque", engine::Opaque{}}};
  const auto same = [](const Value& copy, const Value& value) {
    const auto& fields = std::get<Record>(copy);
    return fields.size() == std::get<Record>(value).size() && fields[0].name == TEXT &&
           std::get<List>(fields[0].value).size() == 3 && std::get<Bytes>(fields[1].value) == Bytes(100, 7);
  };
  EXPECT_GT(copy_failing_each_allocation(original, same), 5);
}

TEST(Copies, OfAJsonValueThatFindNoMemoryThrow) {
  const json::Value original = json::Object{
      {TEXT, json::Array{json::Value(TEXT), json::Value(1.5), json::Value(json::Object{{TEXT, json::Value(TEXT)}})}},
      {"count", json::Value(std::int64_t{-3})}};
  EXPECT_GT(copy_failing_each_allocation(
                original, [](const json::Value& copy, const json::Value& value) { return copy == value; }),
            5);
}

TEST(Copies, OfASettingsValueThatFindNoMemoryThrow) {
  const TypedValue original = TEXT;
  EXPECT_EQ(copy_failing_each_allocation(original, std::equal_to<>()), 1);
  EXPECT_EQ(copy_failing_each_allocation(TypedValue(), std::equal_to<>()), 0);
}

}  // namespace
}  // namespace korvane
