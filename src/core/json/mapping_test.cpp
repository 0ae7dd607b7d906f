#include "core/json/mapping.h"

#include <gtest/gtest.h>

namespace korvane::json {
namespace {

enum class Side { left, right };
KORVANE_ENUM(Side, "left", "right");

struct Point {};
KORVANE_RECORD(Point);

struct RoundDisc {
  float radius = 0;
};
KORVANE_RECORD(RoundDisc, radius);

struct Shape {
  std::variant<Point, RoundDisc> kind;
};
KORVANE_TAGGED(Shape, kind);

struct Label {
  static constexpr bool OBJECT_ONLY = true;
  Side side = Side::left;
};
KORVANE_RECORD(Label, side);

struct Drawing {
  std::vector<Shape> shapes;
  std::optional<Label> label;
  std::vector<bool> layers = {true};
};
KORVANE_RECORD(Drawing, shapes, label, defaulted(layers));

TEST(JsonMapping, WritesAnIndentedFileAndReadsItBack) {
  const Drawing drawing{.shapes = {{Point{}}, {RoundDisc{3.3F}}}, .label = Label{Side::right}, .layers = {}};
  const std::string text = write(drawing, Style::file);
  EXPECT_EQ(text, R"({
  "shapes": [
    {
      "kind": "point"
    },
    {
      "kind": "round_disc",
      "radius": 3.3
    }
  ],
  "label": {
    "side": "right"
  },
  "layers": []
})");
  EXPECT_EQ(write(read<Drawing>(text).value(), Style::file), text);
}

TEST(JsonMapping, SkipsUnknownKeysAndKeepsInitialValues) {
  for (const char* text : {R"({"later":[{}],"shapes":[],"later":1})", "[[],null]"}) {
    EXPECT_EQ(write(read<Drawing>(text).value(), Style::message), R"({"shapes":[],"label":null,"layers":[true]})");
  }
}

TEST(JsonMapping, ReportsTheFirstFailureOfAFileWithItsPosition) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\n}", "missing field `shapes` at line 2 column 1"},
      {"[[]]", "invalid length 1, expected struct Drawing with 3 elements at line 1 column 4"},
      {"{\"shapes\": [\n  {\"kind\": 1}\n]}",
       "invalid type: integer `1`, expected variant identifier at line 2 column 12"},
      {R"({"label":["left"]})", "invalid type: sequence, expected struct Label at line 1 column 17"},
      {R"({"label":{"side":"up"}})", "unknown variant `up`, expected `left` or `right` at line 1 column 21"},
      {R"({"shapes":null,})", "invalid type: null, expected a sequence at line 1 column 14"},
      {R"({"shapes":[{"kind":"round_disc",)", "EOF while parsing a value at line 1 column 32"},
      {R"({"shapes":[]} x)", "trailing characters at line 1 column 15"},
  };
  for (const auto& [text, failure] : cases) {
    const Result<Drawing> drawing = read<Drawing>(text);
    ASSERT_FALSE(drawing) << text;
    EXPECT_EQ(drawing.error(), failure);
  }
}

}  // namespace
}  // namespace korvane::json
