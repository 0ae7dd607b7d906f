/*
 * Pins down what JSON texts are read as, the exact wording and position of each failure, the
 * nesting limit, and how values compare and are indexed. The two reader tables send every text
 * through parse and compare strings, so a changed word or column fails them. The value tests build
 * their trees from nested initializers instead.
 */
#include "core/json/reader.h"

#include <gtest/gtest.h>

#include "core/panic.h"

namespace korvane::json {
namespace {

// Each text is read and written back in compact form. Key order and repeated keys must survive,
// integers must stay exact up to the 64-bit limits and turn into doubles beyond them, and -0 must
// keep its sign by becoming -0.0.
TEST(JsonReader, KeepsValuesAsTheyWereWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {" \t\r\n[ null , true,false, [ ], { } ] \n", "[null,true,false,[],{}]"},
      {R"({"b" : 1, "a": 2, "b": 3})", R"({"b":1,"a":2,"b":3})"},
      {"[0,18446744073709551615,-9223372036854775808]", "[0,18446744073709551615,-9223372036854775808]"},
      {"[18446744073709551616,-9223372036854775809]", "[1.8446744073709552e+19,-9.223372036854776e+18]"},
      {"[-0,1.0,1E3,25e-2,5e-324,1e-999,-1e-999,0e999]", "[-0.0,1.0,1000.0,0.25,5e-324,0.0,-0.0,0.0]"},
      {R"("\"\\\/\b\f\n\r\t\u0000")", R"("\"\\/\b\f\n\r\t\u0000")"},
      {R"("\u0041\u00e9\u20AC\ud83d\ude00é")", "\"Aé€😀é\""},
  };
  for (const auto& [text, compact] : cases) EXPECT_EQ(to_string(parse(text).value()), compact);
}

// At the end of the text the column is the number of bytes read, so "[1" gives 2; elsewhere it
// includes the blamed byte, so "[1 2]" gives 4.
TEST(JsonReader, SaysWhatIsWrongAndWhere) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\n  x", "expected value at line 2 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1, ]", "trailing comma at line 1 column 5"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1])", "expected `,` or `}` at line 1 column 7"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1e+]", "invalid number at line 1 column 5"},
      {"1e999", "number out of range at line 1 column 5"},
      {R"("a)", "EOF while parsing a string at line 1 column 2"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 7"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\t\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
  };
  for (const auto& [text, failure] : cases) {
    const Result<Value> value = parse(text);
    // ASSERT ends the test here if a text is accepted, because error() on the next line needs a
    // failure.
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error(), failure) << text;
  }
}

TEST(JsonReader, LimitsTheNesting) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(127)));
  // The refusal must come at bracket 128, long before a million nested calls could exhaust the
  // stack.
  EXPECT_EQ(parse(nested(1'000'000)), fail("recursion limit exceeded at line 1 column 128"));
}

TEST(JsonValue, IsBuiltAndTakenApart) {
  const Value value = Object{{"rows", Array{Object{{"name", "a"}}, -1, 2.0}}, {"error", nullptr}};
  // The 2.0 built above must equal the integer 2 that is read here, so numbers of different kinds
  // compare by value.
  EXPECT_EQ(value, parse(R"({"rows":[{"name":"a"},-1,2],"error":null})").value());
  EXPECT_EQ(value["rows"][0]["name"], "a");
  // Converting -1 to unsigned would make these two equal, so the comparison has to mind the sign.
  EXPECT_NE(value["rows"][1], UINT64_MAX);
  EXPECT_EQ(value["error"], nullptr);
  EXPECT_THROW(value["error"].as_string(), Panic);
}

// Looking up a missing key gives a value that differs from null and even from itself, and that can
// be indexed further. A typing error in a test or a caller therefore cannot pass as a null member.
TEST(JsonValue, AMisspeltKeyEqualsNothing) {
  const Value value = Object{{"error", nullptr}};
  EXPECT_FALSE(value.contains("eror"));
  EXPECT_NE(value["eror"], nullptr);
  EXPECT_NE(value["eror"][0], value["eror"][0]);
}

}  // namespace
}  // namespace korvane::json
